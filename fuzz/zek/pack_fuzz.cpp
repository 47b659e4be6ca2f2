// Opens a pack made of arbitrary index and data bytes in both builds, under
// every load mode the first byte picks, and reads every member every way a
// reader can: whole, through read/seek/tell, into a caller buffer, preloaded
// and CRC-checked.
//
// Input: [1 byte mode][4 bytes index length, little-endian][index][data].
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_format.h"
#include "engine/zek/print_sink.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void read_every_way(zek::file* f) {
    if (!f) return;
    f->retain();
    volatile unsigned sum = 0;
    if (const unsigned char* d = f->get_data()) {
        for (uint32_t i = 0; i <= f->get_sizefile(); ++i) sum = sum + d[i];  // the NUL included
    }
    unsigned char buf[64];
    f->seek(0, 0);
    uint32_t n = f->read(buf, sizeof buf);
    for (uint32_t i = 0; i < n; ++i) sum = sum + buf[i];
    f->seek(-3, 2);
    (void)f->tell();
    f->seek(5, 1);
    n = f->read(buf, sizeof buf);
    for (uint32_t i = 0; i < n; ++i) sum = sum + buf[i];
    if (f->get_sizefile() < 1 << 20 && f->get_sizedisk() < 1 << 20) {
        std::vector<unsigned char> caller(size_t(std::max(f->get_sizefile(), f->get_sizedisk())) + 1);
        if (f->fill_buf(caller.data(), static_cast<uint32_t>(caller.size()))) sum = sum + caller[f->get_sizefile()];
    }
    if (f->read_all()) sum = sum + f->get_data()[f->get_sizefile()];
    f->release();
}

// The private folder goes when the run ends (libFuzzer leaves through exit).
void remove_folder() {
    if (g_dir.empty()) return;
    for (const char* f : {"/data/p.hea", "/data/p.pak"}) ::unlink((g_dir + f).c_str());
    ::rmdir((g_dir + "/data").c_str());
    ::rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/pack_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit(remove_folder);
    if (mkdir((g_dir + "/data").c_str(), 0700) != 0) std::abort();
    zek::set_console_sink([](std::string_view, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    size_t index_len = zek::read_u32le(data + 1);
    data += 5;
    size -= 5;
    if (index_len > size) index_len = size;
    write_file(g_dir + "/data/p.hea", data, index_len);
    write_file(g_dir + "/data/p.pak", data + index_len, size - index_len);

    // Names to ask for: every slot of the index, plus two that are not there.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < zek::pack_entry_count(index_len) && i < 64; ++i) {
        zek::st_pack_entry e = zek::read_pack_entry(data + zek::pack_header_size + size_t(i) * zek::pack_entry_size);
        names.emplace_back(zek::entry_name(e));
    }
    names.emplace_back("missing");
    names.emplace_back("");

    const zek::build builds[] = {zek::build::library, zek::build::game};
    for (zek::build b : builds) {
        zek::pack_manager m(b);
        m.set_root(g_dir + "/data/");
        const int load_mode = mode & 3;
        const int lookup_mode = (mode >> 2) & 3;
        zek::pack* p = m.load("p", (mode & 0x20) ? "fuzz key" : "", lookup_mode, load_mode);
        if (p) {
            for (const std::string& n : names) read_every_way(p->open_file(n, true));
            if (load_mode == 3) (void)p->check_crc();
            zek::ostringstream out;
            m.trace(out, 15);
            (void)m.release_idle(0);
        }
        // The utility's own roads in.
        for (const std::string& n : names) {
            read_every_way(m.open_file("p", n, true, (mode & 0x10) == 0));
            uint32_t crc;
            (void)m.get_file_crc("p", n, crc);
        }
        m.close();
    }
    return 0;
}
