// The /sys and /proc readers on arbitrary file contents: the input is a
// mapping list, a NUL, a unit serial number page, a NUL and an adapter's
// address line, written into a private tree that the readers then walk.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/machine.h"
#include "platform/process.h"

namespace {

// Cuts the input into three texts, writes them as files under a temporary root and runs the
// module, disk and adapter readers on that root, aborting when a result breaks a rule. The
// directories are made once, on the first input, and reused; the three files are overwritten for
// each input. An exit handler removes the tree.
void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Parents come before children, since mkdir makes one level at a time; remove_tree walks the list
// backwards for the same reason.
constexpr const char* k_dirs[] = {"/self", "/block", "/block/sda", "/block/sda/device", "/class", "/class/net",
                                  "/class/net/eth0", "/class/net/eth0/device"};
// Must name every file written below the root, or rmdir fails on a directory that is not empty.
constexpr const char* k_files[] = {"/self/maps", "/block/sda/removable", "/block/sda/device/vpd_pg80",
                                   "/class/net/eth0/address"};

const std::string& tree();

// The tree goes again when the fuzzer ends.
void remove_tree() {
    const std::string& r = tree();
    for (const char* f : k_files) unlink((r + f).c_str());
    for (size_t i = std::size(k_dirs); i-- > 0;) rmdir((r + k_dirs[i]).c_str());
    rmdir(r.c_str());
}

const std::string& tree() {
    static const std::string root = [] {
        char templ[] = "/tmp/vell_machine_fuzz_XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        const std::string r = templ;
        for (const char* d : k_dirs) mkdir((r + d).c_str(), 0700);
        write_file(r + "/block/sda/removable", "0\n");
        return r;
    }();
    // Registered after root is built, so at exit the handler runs before root is destroyed and can
    // still read it through tree().
    static const bool registered = std::atexit(remove_tree) == 0;
    (void)registered;
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t a = all.find('\0');
    const size_t b = a == std::string::npos ? a : all.find('\0', a + 1);
    const std::string maps = all.substr(0, a);
    // Without a second NUL, b is npos and the count is huge, so substr stops at the end of the
    // input. For "M\0P\0A", a = 1 and b = 3, which gives one byte, "P".
    const std::string page = a == std::string::npos ? std::string() : all.substr(a + 1, b - a - 1);
    const std::string address = b == std::string::npos ? std::string() : all.substr(b + 1);
    const std::string& root = tree();
    write_file(root + "/self/maps", maps);
    write_file(root + "/block/sda/device/vpd_pg80", page);
    write_file(root + "/class/net/eth0/address", address);

    for (const platform::loaded_module& m : platform::loaded_modules(root)) {
        if (m.path.empty() || m.path[0] != '/' || m.name.find('/') != std::string::npos) std::abort();
    }
    platform::machine::roots r;
    r.sys = root;
    for (const platform::machine::disk& d : platform::machine::fixed_disks(r)) {
        if (d.serial.size() > 255 || d.serial.size() > page.size()) std::abort();
    }
    for (const platform::machine::adapter& n : platform::machine::network_adapters(r)) {
        // Six pairs of hex digits and five colons make 17 characters, the least that can hold an
        // address.
        if (n.has_address && address.size() < 17) std::abort();
    }
    return 0;
}
