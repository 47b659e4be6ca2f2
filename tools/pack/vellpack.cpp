// Writes one pack with the pack library's own writer:
//
//     vellpack <pack root> <pack path> <source folder> <member>...
//
// The pack <pack root>/<pack path>.hea/.pak is made afresh and gets each
// member, read from <source folder>/<member> and stored under its name.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vellpack <pack root> <pack path> <source folder> <member>...\n");
        return 2;
    }
    std::string root = argv[1];
    if (!root.empty() && root.back() != '/') root += '/';
    const std::string pack = argv[2];
    std::string folder = argv[3];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::vector<std::string> names(argv + 4, argv + argc);

    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::filesystem::remove(root + pack + ".hea", ec);
    std::filesystem::remove(root + pack + ".pak", ec);
    zek::get_packmanager()->set_root(root);
    if (!zek::pack_create(pack, 0, 0, "")) {
        std::fprintf(stderr, "vellpack: cannot create %s%s\n", root.c_str(), pack.c_str());
        return 1;
    }
    std::uint32_t count = 0;
    if (!names.empty() && !zek::pack_insert_files(pack, names, folder, "", count)) {
        std::fprintf(stderr, "vellpack: %s: member %u (%s) not written\n", pack.c_str(), count,
                     count < names.size() ? names[count].c_str() : "?");
        return 1;
    }
    std::printf("vellpack: %s%s: %u members\n", root.c_str(), pack.c_str(), count);
    return 0;
}
