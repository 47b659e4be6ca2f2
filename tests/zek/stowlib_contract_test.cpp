// The library build's CRC and CRC walk and its pack writer's count, as the
// updater reads them through the 26-operation object.
#include "engine/zek/stowlib/zek_utility.h"

#include "engine/zek/file/crc.h"
#include "tests/zek/pack_fixture.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using StowlibContract = vell_test::PackFixture;

TEST_F(StowlibContract, CrcAndCrcWalkAsTheUpdaterReadsThem) {
    void* handle = dlopen(VELL_STOWLIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* lib = reinterpret_cast<get_stowlib_fn>(dlsym(handle, "get_stowlib"))();
    lib->set_path("data/", true, "log", "");
    // The IEEE CRC-32 check value; the length is unsigned.
    EXPECT_EQ(lib->crc_buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(lib->crc_buffer("", 0), 0u);

    write_loose("a.txt", "aaa");
    write_loose("sub/b.txt", "bb");
    write_loose("sub/c.txt", "c");
    struct stop_at_c : zek::zek_i_crc_callback {
        std::vector<std::string> asked;
        int on_crc_file(const char* path) override {
            asked.emplace_back(path);
            if (std::strstr(path, "c.txt")) return 0;
            return std::strstr(path, "a.txt") ? 2 : 1;
        }
    } callback;
    lib->crc_dir_out(".", 1, "list.txt", "", "", &callback);
    ASSERT_FALSE(callback.asked.empty());
    for (const std::string& p : callback.asked) EXPECT_EQ(p.rfind(".\\", 0), 0u) << p;
    const std::string list = vell_test::read_text(dir_ / "list.txt");
    EXPECT_EQ(list.find("a.txt"), std::string::npos) << list;  // skipped
    EXPECT_EQ(list.find("c.txt"), std::string::npos) << list;  // the walk stopped there
    EXPECT_EQ(list.find(".\\"), std::string::npos) << list;    // listed relative to the folder

    // pack_insert_files: on failure the count is the index of the member that failed.
    std::filesystem::create_directories(dir_ / "data");
    write_loose("src/one.txt", "1");
    write_loose("src/three.txt", "3");
    const char* names[] = {"one.txt", "two.txt", "three.txt"};
    int count = 0;
    EXPECT_FALSE(lib->pack_insert_files("made", names, 3, "src/", &count));
    EXPECT_EQ(count, 1);
    lib->close();
}

}  // namespace
