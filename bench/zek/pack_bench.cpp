// Opening, reading and releasing pack members of 1 KB to 1 MB, cold (the
// member was idle-released, so it is read from the data file and decoded
// again; read into the caller's buffer, or taken in place with get_data)
// and cached (already loaded), beside the same bytes read with plain
// open/read/close from loose files and with PhysFS from a zip. Each
// container is compared with one holding the same codec: type 0 with plain
// loose files and a stored zip; type 3 (zlib) with loose zlib files read and
// inflated, and with a deflated zip; type 4 (QuickLZ) with loose QuickLZ
// blocks read and decoded by the same codec (no zip holds QuickLZ).
// Prints the ratios after the run, and the cost of a cached open of a
// present and of a missing member.
#include "bench/support/ratio.h"
#include "engine/zek/compress.h"
#include "engine/zek/file/pack_format.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/print_sink.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each size is used as a benchmark argument, as a member name through member_name and as a lookup
// key in the ratio table, so a size added here reaches all three without further edits.
const int k_sizes[] = {1 << 10, 16 << 10, 256 << 10, 1 << 20};
// These values go straight into the pack header's compress_type and into the pack names t0, t3 and
// t4. The helpers coded_sizes and zip_sizes spell out their own subsets and have to be kept in
// step.
const int k_types[] = {0, 3, 4};

std::string g_dir;
// Shared destination for every benchmark that copies or decodes a member. make_fixtures sizes it,
// so it is empty until then.
std::vector<unsigned char> g_sink;

// Text-like content that compresses about 3:1.
std::string member_content(int size, int seed) {
    std::string s;
    s.reserve(size);
    // The generator is seeded from the argument alone, so each run builds identical bytes and
    // timings stay comparable. The unsigned arithmetic wraps modulo 2^32, which it relies on.
    uint32_t x = 0x9E3779B9u * (seed + 1);
    static const char* words[] = {"sprite ", "frame ", "palette ", "map ", "block ", "0x", "\n", "figure "};
    while (static_cast<int>(s.size()) < size) {
        x = x * 1664525u + 1013904223u;
        // The top three bits pick one of the eight words and bits from 8 upwards pick a letter.
        // The lowest bits are avoided because in a generator of this kind they repeat after very
        // short cycles.
        s += words[(x >> 24) & 7];
        s += static_cast<char>('a' + ((x >> 8) % 26));
    }
    // The last word and letter can run past the requested size, so the tail is cut to give exactly
    // size bytes.
    s.resize(size);
    return s;
}

// Fixtures and benchmarks both build names here, so they agree: 1024 gives m_1024.bin.
std::string member_name(int size) { return "m_" + std::to_string(size) + ".bin"; }

void put(const fs::path& p, const std::string& bytes) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Writes the low byte first whatever the host byte order, as zip fields require: 0x1234 becomes 34
// 12.
void put_u16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& s, uint32_t v) {
    unsigned char b[4];
    zek::write_u32le(b, v);
    s.append(reinterpret_cast<char*>(b), 4);
}

// Raw deflate for the zip and zlib-wrapped for the pack.
std::string deflate_bytes(const std::string& in, bool raw) {
    // Zeroing the stream leaves the allocator hooks null, which tells zlib to use its default
    // ones.
    z_stream z{};
    // A negative window size makes zlib leave out its header and checksum trailer. Zip method 8
    // expects such a bare stream; with the positive value a zip reader would meet two header bytes
    // it cannot parse as deflate data.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst-case output size, so the single deflate call with Z_FINISH can
    // complete without a loop that supplies more output space. The string is trimmed to total_out
    // afterwards.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A minimal zip: local headers, data, central directory.
void write_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& files, bool deflated) {
    // Central directory records are gathered separately during the loop, because each needs the
    // offset of its local header but all of them must follow the last member's data.
    std::string zip, central;
    for (auto& [name, content] : files) {
        std::string data = deflated ? deflate_bytes(content, true) : content;
        // Zip stores the checksum of the unpacked content, so it is taken from content and not
        // from data even when the member is deflated.
        uint32_t crc = zek::crc32_bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        // Taken before the local header is appended, so it points at the header itself. In the
        // stored zip the first member is at 0 and the second at 30 header bytes + 10 name bytes +
        // 1024 data bytes = 1064.
        uint32_t offset = static_cast<uint32_t>(zip.size());
        uint16_t method = deflated ? 8 : 0;
        // Fields must keep this exact order and width. The zero flags word says that checksum and
        // sizes stand here in the header rather than in a descriptor after the data. The date 0x21
        // is month 1, day 1 (1 << 5 | 1), as a zero month or day would not be valid.
        put_u32(zip, 0x04034b50); put_u16(zip, 20); put_u16(zip, 0); put_u16(zip, method);
        put_u16(zip, 0); put_u16(zip, 0x21); put_u32(zip, crc);
        put_u32(zip, static_cast<uint32_t>(data.size())); put_u32(zip, static_cast<uint32_t>(content.size()));
        put_u16(zip, static_cast<uint16_t>(name.size())); put_u16(zip, 0);
        zip += name;
        zip += data;
        // Repeats the local header's values and adds the offset at the end. The two have to agree,
        // since a reader may locate the member here and then check its local header.
        put_u32(central, 0x02014b50); put_u16(central, 20); put_u16(central, 20); put_u16(central, 0);
        put_u16(central, method); put_u16(central, 0); put_u16(central, 0x21); put_u32(central, crc);
        put_u32(central, static_cast<uint32_t>(data.size())); put_u32(central, static_cast<uint32_t>(content.size()));
        put_u16(central, static_cast<uint16_t>(name.size())); put_u16(central, 0); put_u16(central, 0);
        put_u16(central, 0); put_u16(central, 0); put_u32(central, 0); put_u32(central, offset);
        central += name;
    }
    // Must be read before central is appended, because the end record stores where the directory
    // starts.
    uint32_t cd_offset = static_cast<uint32_t>(zip.size());
    zip += central;
    // The end record closes the archive. The member count appears twice, once for this disk and
    // once for the whole archive, and both are 16-bit. The final zero is the comment length.
    put_u32(zip, 0x06054b50); put_u16(zip, 0); put_u16(zip, 0);
    put_u16(zip, static_cast<uint16_t>(files.size())); put_u16(zip, static_cast<uint16_t>(files.size()));
    put_u32(zip, static_cast<uint32_t>(central.size())); put_u32(zip, cd_offset); put_u16(zip, 0);
    put(p, zip);
}

// Set only when all type 4 members were compressed. The benchmarks test it to report a skip
// instead of opening a t4 pack that was not written.
bool g_have_type4 = false;

// Builds the loose files, both zips and the packs from one list of contents, so each contender
// serves the same bytes. It has to run before any benchmark, as they take their paths from g_dir
// and their buffer from g_sink.
void make_fixtures() {
    char tmpl[] = "/tmp/pack_bench.XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array and
    // g_dir can be set only afterwards.
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    fs::create_directories(g_dir + "/data");
    fs::create_directories(g_dir + "/loose");
    std::vector<std::pair<std::string, std::string>> files;
    // The size doubles as the seed, so members differ in content as well as in length.
    for (int size : k_sizes) files.emplace_back(member_name(size), member_content(size, size));
    for (auto& [name, content] : files) put(g_dir + "/loose/" + name, content);
    write_zip(g_dir + "/stored.zip", files, false);
    write_zip(g_dir + "/deflated.zip", files, true);

    for (int type : k_types) {
        // The index begins as a blank header filled in place, and records are appended after it.
        // Record i therefore starts at pack_header_size + i * pack_entry_size, which the lookup
        // further down depends on.
        std::string index(zek::pack_header_size, '\0'), data;
        zek::st_pack_header h;
        h.magic = zek::pack_magic;
        h.compress_type = static_cast<uint32_t>(type);
        zek::write_pack_header(reinterpret_cast<unsigned char*>(index.data()), h);
        // One failed compression drops the whole type: neither its index nor its data file is
        // written, and the loop moves on to the next type.
        bool ok = true;
        for (auto& [name, content] : files) {
            std::string stored;
            if (type == 0) {
                stored = content;
            } else {
                const auto n = static_cast<uint32_t>(content.size());
                // The buffer gets the codec's worst-case size. got carries that capacity into the
                // call and comes back as the number of bytes produced, to which stored is then
                // cut.
                stored.resize(zek::new_buffer_size_by_type(static_cast<uint32_t>(type), n));
                uint32_t got = static_cast<uint32_t>(stored.size());
                if (zek::compress_by_type(static_cast<uint32_t>(type), content.data(), n, stored.data(), &got) != 0) {
                    ok = false;
                    break;
                }
                stored.resize(got);
            }
            zek::st_pack_entry e;
            // The name is copied without a terminator, so e.name must have room for it. The
            // longest one here, m_1048576.bin, has 13 characters.
            std::memcpy(e.name, name.data(), name.size());
            // The offset counts from the start of the data file and is taken before this member is
            // appended. For type 0 the four offsets are 0, 1024, 17408 and 279552.
            e.offset = static_cast<uint32_t>(data.size());
            e.sizefile = static_cast<uint32_t>(content.size());
            e.sizedisk = static_cast<uint32_t>(stored.size());
            // The checksum covers the unpacked content, while sizedisk describes the stored form.
            // For type 0 sizefile and sizedisk are equal.
            e.crc = zek::crc32_bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
            unsigned char rec[zek::pack_entry_size];
            zek::write_pack_entry(rec, e);
            index.append(reinterpret_cast<char*>(rec), sizeof rec);
            data += stored;
        }
        if (!ok) continue;
        if (type == 4) g_have_type4 = true;
        if (type != 0) {
            // The same stored bytes as loose files, for the same-codec reference.
            size_t at = 0;
            for (auto& [name, content] : files) {
                // Offset and stored length are parsed back from the finished index, so the loose
                // copy is cut from the very bytes the pack will serve.
                zek::st_pack_entry e = zek::read_pack_entry(reinterpret_cast<const unsigned char*>(index.data()) +
                                                            zek::pack_header_size + at * zek::pack_entry_size);
                put(g_dir + "/loose/" + std::to_string(type) + "_" + name, data.substr(e.offset, e.sizedisk));
                ++at;
            }
        }
        put(g_dir + "/data/t" + std::to_string(type) + ".hea", index);
        put(g_dir + "/data/t" + std::to_string(type) + ".pak", data);
    }
    // 2 MiB is twice the largest member, which leaves fill_buf room to decode in place.
    g_sink.resize(1 << 21);
}

// One game-build manager per lookup mode: 1 is how the game registers its
// packs (a loose file first, so a cold open also probes the disk), 2 serves
// members only.
zek::pack_manager& manager(int lookup_mode = 1) {
    // Managers are created on first use and kept until the process ends, so packs and loaded
    // members survive from one benchmark to the next. lookup_mode indexes the array directly and
    // must be 0 to 3.
    static zek::pack_manager* m[4] = {};
    if (!m[lookup_mode]) {
        m[lookup_mode] = new zek::pack_manager(zek::build::game);
        m[lookup_mode]->set_root(g_dir + "/data/");
    }
    return *m[lookup_mode];
}

// in_place: the reader takes the loaded bytes where they are (get_data, no
// copy) instead of reading them into a buffer of its own; either way the
// member's bytes end in memory the caller reads, as read()'s do.
void BM_pack(benchmark::State& state, bool cold, int lookup_mode, bool in_place = false) {
    const int type = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    if (type == 4 && !g_have_type4) {
        state.SkipWithError("no QuickLZ codec in this build");
        return;
    }
    std::string pack_name = "t";
    pack_name += std::to_string(type);
    const std::string name = member_name(size);
    zek::pack_manager& m = manager(lookup_mode);
    // The pack is opened before the loop, so the cost of loading its index stays out of the
    // timings. The loop then finds it by name in the same manager.
    zek::pack* p = m.get_or_load(pack_name, "", lookup_mode, 0);
    if (!p) {
        state.SkipWithError("pack did not open");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // Dropping the loaded copy is untimed. The member can be idle here because the
            // previous pass gave back its reference. Pausing and resuming the timer has a cost of
            // its own, which weighs most on the 1 KB rows.
            p->release_idle(INT64_MAX);
            state.ResumeTiming();
        }
        zek::file* f = m.open_file(pack_name, name, true, true);
        if (!f) {
            state.SkipWithError("member did not open");
            return;
        }
        // The reference is held while the bytes are in use and returned in the same pass. Without
        // the matching release the member would not become idle, and later cold passes would stop
        // being cold.
        f->retain();
        if (in_place) {
            const unsigned char* data = f->get_data();
            benchmark::DoNotOptimize(data);
        } else {
            uint32_t n = f->read(g_sink.data(), f->get_sizefile());
            benchmark::DoNotOptimize(n);
        }
        f->release();
    }
    // Throughput counts unpacked bytes for each type, so plain and compressed packs can be
    // compared directly.
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

// The direct path: a pack opened with load mode 1 hands the member out
// unloaded, and fill_buf reads a plain member straight into the caller's
// buffer (a compressed one is read there and decoded in place).
void BM_pack_fill_buf(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    if (type == 4 && !g_have_type4) {
        state.SkipWithError("no QuickLZ codec in this build");
        return;
    }
    // A manager of its own keeps these packs, opened with load mode 1, apart from those of the
    // same names that manager() holds with load mode 0.
    static zek::pack_manager* m = [] {
        auto* pm = new zek::pack_manager(zek::build::game);
        pm->set_root(g_dir + "/data/");
        return pm;
    }();
    const std::string pack_name = "t" + std::to_string(type);
    if (!m->get_or_load(pack_name, "", 2, 1)) {
        state.SkipWithError("pack did not open");
        return;
    }
    const std::string name = member_name(size);
    for (auto _ : state) {
        zek::file* f = m->open_file(pack_name, name, true, true);
        if (!f) {
            state.SkipWithError("member did not open");
            return;
        }
        f->retain();
        // The whole 2 MiB is offered as capacity instead of the member's size, which leaves at
        // least 1 MiB of headroom for decoding in place.
        const bool ok = f->fill_buf(g_sink.data(), uint32_t(g_sink.size()));
        benchmark::DoNotOptimize(ok);
        f->release();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void BM_read(benchmark::State& state) {
    const int size = static_cast<int>(state.range(1));
    const std::string path = g_dir + "/loose/" + member_name(size);
    for (auto _ : state) {
        // Nothing drops the operating system's page cache between passes, here or in the cold pack
        // runs, so both sides chiefly measure calls, copying and decoding rather than the disk.
        int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t n = ::read(fd, g_sink.data(), size);
        benchmark::DoNotOptimize(n);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

// A loose file holding the member's stored bytes, read with read() and
// decoded by the same codec the pack uses.
void BM_read_decode(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    if (type == 4 && !g_have_type4) {
        state.SkipWithError("no QuickLZ codec in this build");
        return;
    }
    const std::string path = g_dir + "/loose/" + std::to_string(type) + "_" + member_name(size);
    // The buffer exceeds the codec's worst case, so one read asking for its full capacity takes in
    // the whole file and n is the stored length.
    std::vector<unsigned char> stored(zek::new_buffer_size_by_type(static_cast<uint32_t>(type), uint32_t(size)) + 64);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        const ssize_t n = ::read(fd, stored.data(), stored.size());
        ::close(fd);
        // got is capacity on the way in and unpacked size on the way out, so it must be reset in
        // each pass.
        uint32_t got = static_cast<uint32_t>(g_sink.size());
        // The test on n comes first, so a failed read's -1 is not converted to a huge unsigned
        // length.
        if (n <= 0 || zek::uncompress_by_type(static_cast<uint32_t>(type), stored.data(), uint32_t(n), g_sink.data(),
                                              &got) != 0 ||
            got != uint32_t(size)) {
            state.SkipWithError("loose member did not decode");
            return;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void BM_physfs(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const std::string zip = g_dir + (type == 0 ? "/stored.zip" : "/deflated.zip");
    // Mounting outside the loop keeps the parsing of the zip directory untimed. Both zips use the
    // same mount point and member names, so each run has to unmount its own or a later run could
    // read from the wrong archive.
    PHYSFS_mount(zip.c_str(), "/z", 0);
    const std::string name = "/z/" + member_name(size);
    for (auto _ : state) {
        PHYSFS_File* f = PHYSFS_openRead(name.c_str());
        if (!f) {
            state.SkipWithError("PhysFS could not open the member");
            // Leaves the loop without returning, so the unmount below still happens.
            break;
        }
        PHYSFS_sint64 n = PHYSFS_readBytes(f, g_sink.data(), size);
        benchmark::DoNotOptimize(n);
        PHYSFS_close(f);
    }
    PHYSFS_unmount(zip.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void BM_cached_open(benchmark::State& state, bool present) {
    zek::pack_manager& m = manager();
    const std::string name = present ? member_name(1 << 10) : "no_such_member.bin";
    // An untimed first open, so that the loop measures repeated lookups only. The result may be
    // null for the absent name, and neither call dereferences it.
    m.open_file("t0", name, false, true);
    for (auto _ : state) {
        zek::file* f = m.open_file("t0", name, false, true);
        benchmark::DoNotOptimize(f);
    }
}

// The argument order, type then size, becomes part of the benchmark name, as in
// BM_pack/cold/3/1024. The table in main builds the same strings, so changing the order would
// empty it.
void sizes(benchmark::internal::Benchmark* b) {
    for (int t : k_types)
        for (int s : k_sizes) b->Args({t, s});
}
// The plain read ignores the type, but a 0 is still passed so that size stays in range(1) and the
// name reads BM_read/0/1024.
void read_sizes(benchmark::internal::Benchmark* b) {
    for (int s : k_sizes) b->Args({0, s});
}
void coded_sizes(benchmark::internal::Benchmark* b) {
    for (int t : {3, 4})
        for (int s : k_sizes) b->Args({t, s});
}
void zip_sizes(benchmark::internal::Benchmark* b) {
    for (int t : {0, 3})
        for (int s : k_sizes) b->Args({t, s});
}

}  // namespace

BENCHMARK_CAPTURE(BM_pack, cold, true, 2)->Apply(sizes);
BENCHMARK_CAPTURE(BM_pack, cold_loose_first, true, 1)->Apply(sizes);
BENCHMARK_CAPTURE(BM_pack, cold_in_place, true, 2, true)->Apply(sizes);
// The first pass may still load the member; the following ones find it loaded, as nothing releases
// idle members in this variant.
BENCHMARK_CAPTURE(BM_pack, cached, false, 1)->Apply(sizes);
BENCHMARK(BM_pack_fill_buf)->Apply(sizes);
BENCHMARK(BM_read)->Apply(read_sizes);
BENCHMARK(BM_read_decode)->Apply(coded_sizes);
BENCHMARK(BM_physfs)->Apply(zip_sizes);
BENCHMARK_CAPTURE(BM_cached_open, present, true);
BENCHMARK_CAPTURE(BM_cached_open, missing, false);

int main(int argc, char** argv) {
    // Engine messages are discarded, so they do not mix with the report or add output time to the
    // measurements.
    zek::set_console_sink([](std::string_view, void*) {}, nullptr);
    make_fixtures();
    PHYSFS_init(argv[0]);
    bench_support::RunValues ns;
    const int rc = bench_support::run_main(argc, argv, ns, [&] {
        std::printf("\nratios (time of pack / time of reference; below 1 means the pack is faster)\n");
        std::printf("(read(): plain loose files for type 0, loose files of the same codec read and decoded for 3 and 4;\n"
                    " PhysFS: a stored zip for type 0, a deflated zip for type 3, none holds QuickLZ)\n");
        std::printf("%-6s %-8s %-17s %14s %14s\n", "type", "size", "", "pack/read()", "pack/PhysFS");
        for (int t : k_types) {
            for (int s : k_sizes) {
                // These labels must match the capture names registered above. fill_buf is the
                // exception: it is a separate function, so its key has a different prefix.
                for (const char* kind : {"cold", "cold_loose_first", "cold_in_place", "cached", "fill_buf"}) {
                    std::string args = "/";
                    args += std::to_string(t);
                    args += "/";
                    args += std::to_string(s);
                    const double* pk = std::string(kind) == "fill_buf" ? ns.find("BM_pack_fill_buf" + args)
                                                                       : ns.find(std::string("BM_pack/") + kind + args);
                    // For type 3 and size 1024 the cold row divides BM_pack/cold/3/1024 by
                    // BM_read_decode/3/1024 and by BM_physfs/3/1024.
                    const double* rd = t == 0 ? ns.find("BM_read/0/" + std::to_string(s))
                                              : ns.find("BM_read_decode" + args);
                    const double* px = ns.find("BM_physfs" + args);
                    // A benchmark that was filtered out or skipped has no value and gets no row.
                    // If only a reference is absent, the row stays, with 0.000 for read() or a
                    // dash for PhysFS.
                    if (!pk) continue;
                    char px_text[32] = "-";
                    if (px) std::snprintf(px_text, sizeof px_text, "%.3f", *pk / *px);
                    std::printf("%-6d %-8d %-17s %14.3f %14s\n", t, s, kind, rd ? *pk / *rd : 0.0, px_text);
                }
            }
        }
        for (const char* kind : {"present", "missing"})
            if (const double* t = ns.find(std::string("BM_cached_open/") + kind))
                std::printf("cached open of a %s member: %.1f ns\n", kind, *t);
    });
    PHYSFS_deinit();
    std::error_code ec;
    // The error_code overload does not throw on failure, so a cleanup problem leaves the
    // benchmark's return code untouched.
    fs::remove_all(g_dir, ec);
    return rc;
}
