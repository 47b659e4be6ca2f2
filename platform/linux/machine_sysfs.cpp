// Disks and network adapters from /sys. Only small attribute files are read;
// no device node is opened.
#include "platform/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::machine {

namespace {

// At most `limit` bytes of a file; false when it cannot be opened or read.
bool read_small(const std::string& path, std::string& out, size_t limit = 512) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0) {
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

// The first line of an attribute file, without its line break.
std::string attribute(const std::string& path) {
    std::string s;
    if (!read_small(path, s, 256)) return {};
    const size_t nl = s.find('\n');
    if (nl != std::string::npos) s.resize(nl);
    return s;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The last path part a symbolic link points at ("" when it is none).
std::string link_target_name(const std::string& path) {
    char buf[512];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    const char* slash = std::strrchr(buf, '/');
    return slash ? slash + 1 : buf;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Block devices that are never a fixed disk of their own.
bool pseudo_block_device(const std::string& name) {
    static const char* const k_prefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd", "rbd"};
    for (const char* p : k_prefixes) {
        if (starts_with(name, p)) return true;
    }
    return false;
}

// The serial of the unit serial number page: a 4-byte header whose last
// byte is the length, then the text.
std::string serial_from_vpd_page(const std::string& page) {
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
    const size_t length = std::min<size_t>(static_cast<unsigned char>(page[3]), page.size() - 4);
    return page.substr(4, length);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "aa:bb:cc:dd:ee:ff" into six bytes.
bool parse_hardware_address(const std::string& text, std::uint8_t out[6]) {
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        const int hi = hex_value(text[static_cast<size_t>(i) * 3]);
        const int lo = hex_value(text[static_cast<size_t>(i) * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[static_cast<size_t>(i) * 3 + 2] != ':')) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

std::vector<disk> fixed_disks(const roots& r) {
    std::vector<disk> disks;
    const std::string block = r.sys + "/block";
    for (const std::string& name : entries(block)) {
        if (pseudo_block_device(name)) continue;
        const std::string dev = block + "/" + name;
        if (attribute(dev + "/removable") != "0") continue;
        disk d;
        d.name = name;
        std::string text;
        // NVMe, SCSI and MMC disks name it under their device, virtio disks beside it.
        for (const char* attr : {"/device/serial", "/serial"}) {
            if (!d.serial.empty() || !read_small(dev + attr, text, 256)) continue;
            const size_t nl = text.find('\n');
            if (nl != std::string::npos) text.resize(nl);
            d.serial = text;
        }
        if (d.serial.empty() && read_small(dev + "/device/vpd_pg80", text, 260)) d.serial = serial_from_vpd_page(text);
        disks.push_back(std::move(d));
    }
    return disks;
}

std::vector<adapter> network_adapters(const roots& r) {
    std::vector<adapter> list;
    const std::string net = r.sys + "/class/net";
    for (const std::string& name : entries(net)) {
        const std::string dir = net + "/" + name;
        adapter a;
        a.name = name;
        a.index = std::atoi(attribute(dir + "/ifindex").c_str());
        a.has_address = parse_hardware_address(attribute(dir + "/address"), a.address);
        a.physical = exists(dir + "/device");
        const std::string driver = link_target_name(dir + "/device/driver");
        a.description = driver.empty() ? name : driver + " " + name;
        list.push_back(std::move(a));
    }
    std::stable_sort(list.begin(), list.end(), [](const adapter& x, const adapter& y) { return x.index < y.index; });
    return list;
}

}  // namespace platform::machine

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform::machine {

bool processor_signature(std::uint64_t* value) {
    *value = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    *value = (static_cast<std::uint64_t>(edx) << 32) | eax;
    return true;
#else
    return false;
#endif
}

}  // namespace platform::machine
