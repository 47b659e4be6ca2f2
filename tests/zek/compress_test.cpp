// Compress types, the registry, and the compressed-file header: round trips,
// error codes, and headers that lie about their sizes.
#include "engine/zek/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/zek/compress_file.h"
#include "engine/zek/log.h"
#include "engine/zek/memory/memory.h"
#include "engine/zek/quicklz.h"
#include "tests/support/scratch.h"

namespace {

using bytes = std::vector<unsigned char>;
using vell_test::read_bytes;
using vell_test::ScratchDir;
using vell_test::write_bytes;

// Seeded by the caller, so equal arguments give equal bytes. The pattern repeats every 1536 bytes:
// two 512-byte runs drawn from the 14 listed characters, then 512 bytes of noise, so bytes 1024 to
// 1535 are noise. Each codec meets data that shrinks and data that does not.
bytes mixed_data(size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs of text-like bytes with stretches of noise.
        out[i] = (i / 512) % 3 == 2 ? uint8_t(rng()) : uint8_t("abcdefgh  xyz\n"[rng() % 14]);
    }
    return out;
}

const uint32_t kTypes[] = {1, 2, 3, 4, 99};
const size_t kSizes[] = {0, 1, 215, 216, 217, 3 << 20};

// cap goes in as the room the type asks for and comes back as the length written, so out is cut to
// it. A failure gives an empty vector; callers that must tell this from empty output pass result.
bytes compress_with(uint32_t type, const bytes& in, int* result = nullptr) {
    uint32_t cap = zek::new_buffer_size_by_type(type, uint32_t(in.size()));
    bytes out(cap);
    const int r = zek::compress_by_type(type, in.data(), uint32_t(in.size()), out.data(), &cap);
    if (result) *result = r;
    if (r != 0) return {};
    out.resize(cap);
    return out;
}

TEST(CompressByType, RoundTripsEveryTypeAcrossSizes) {
    for (uint32_t type : kTypes) {
        for (size_t n : kSizes) {
            const bytes in = mixed_data(n, unsigned(n + type));
            int r = 0;
            const bytes packed = compress_with(type, in, &r);
            if (type == 4 && n == 0) {
                EXPECT_EQ(r, -1) << "QuickLZ cannot compress an empty input";
                continue;
            }
            ASSERT_EQ(r, 0) << "type " << type << " size " << n;
            EXPECT_LE(packed.size(), zek::new_buffer_size_by_type(type, uint32_t(n)));
            // One byte more than needed, so that data() points at real storage even when n is 0.
            // got still offers exactly n bytes to the decoder.
            bytes back(n + 1);
            uint32_t got = uint32_t(n);
            ASSERT_EQ(zek::uncompress_by_type(type, packed.data(), uint32_t(packed.size()), back.data(), &got), 0)
                << "type " << type << " size " << n;
            back.resize(got);
            EXPECT_EQ(back, in) << "type " << type << " size " << n;
        }
    }
}

// Type 3 is deflate at level 1, every other non-QuickLZ type deflate at the
// default level: their outputs equal zlib's own.
TEST(CompressByType, ZlibTypesUseTheirLevels) {
    const bytes in = mixed_data(100000);
    auto zlib_at = [&](int level) {
        uLongf n = compressBound(uLong(in.size()));
        bytes out(n);
        EXPECT_EQ(compress2(out.data(), &n, in.data(), uLong(in.size()), level), Z_OK);
        out.resize(n);
        return out;
    };
    EXPECT_EQ(compress_with(3, in), zlib_at(1));
    for (uint32_t type : {0u, 1u, 2u, 5u, 99u, 0xFFFFFFFFu})
        EXPECT_EQ(compress_with(type, in), zlib_at(Z_DEFAULT_COMPRESSION)) << type;
    // QuickLZ needs up to 400 bytes of room beyond the input. The argument of resize runs first,
    // on the full buffer, and the length it returns then trims q.
    bytes q(in.size() + 400);
    q.resize(zek::qlz::compress(in.data(), in.size(), q.data(), q.size()));
    EXPECT_EQ(compress_with(4, in), q);
}

TEST(CompressByType, SmallTargets) {
    const bytes in = mixed_data(20000);
    // compress_lines is the number of assert log lines the compress call must leave. The zlib
    // types report a short target by code alone, while QuickLZ refuses it through a logged check.
    struct Case {
        uint32_t type;
        int compress_result;
        size_t compress_lines;
        int uncompress_result;
    };
    const Case cases[] = {
        {1, Z_BUF_ERROR, 0, Z_BUF_ERROR},
        {3, Z_BUF_ERROR, 0, Z_BUF_ERROR},
        {4, -1, 1, -1},
    };
    for (const Case& c : cases) {
        const bytes packed = compress_with(c.type, in);
        // Starts after packed is made, and the count is read before uncompress_by_type runs, so
        // only the call with the short target is counted.
        zek::log_capture lines(zek::log_assert());
        bytes out(packed.size());
        uint32_t cap = uint32_t(packed.size() / 2);
        EXPECT_EQ(zek::compress_by_type(c.type, in.data(), uint32_t(in.size()), out.data(), &cap), c.compress_result)
            << c.type;
        EXPECT_EQ(lines.lines().size(), c.compress_lines) << c.type;
        bytes back(in.size());
        uint32_t got = uint32_t(in.size() - 1);
        EXPECT_EQ(zek::uncompress_by_type(c.type, packed.data(), uint32_t(packed.size()), back.data(), &got),
                  c.uncompress_result)
            << c.type;
    }
}

TEST(CompressByType, CheckLinesNameTheFailedCheck) {
    const bytes in = mixed_data(1000);
    zek::log_capture capture(zek::log_assert());
    bytes out(1000);
    // One less than 1000 + 400, the room QuickLZ asks for with 1000 bytes of input, so the check
    // fails at its edge.
    uint32_t cap = 1399;
    EXPECT_EQ(zek::compress_by_type(4, in.data(), 1000, out.data(), &cap), -1);
    uint32_t got = 100;
    // 0x55 cannot open a zlib stream: the low four bits of the first byte name the method and must
    // be 8, but here they are 5. Inflate ends with Z_DATA_ERROR, the -3 in the second log line.
    const bytes junk(50, 0x55);
    EXPECT_EQ(zek::uncompress_by_type(3, junk.data(), 50, out.data(), &got), Z_DATA_ERROR);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "compress(219) zek::compress_type_quicklz::compress newsize >= get_new_buffer_size(size) \n");
    EXPECT_EQ(lines[1],
              "compress(174) zek::compress_type_zlib_memorypool::uncompress err == 0 "
              "zek::compress_type_zlib_memorypool::uncompress -3\n");
    EXPECT_EQ(lines[2], "compress(176) zek::compress_type_zlib_memorypool::uncompress comprLen == newsize \n");
}

TEST(CompressByType, TruncatedInputs) {
    const bytes in = mixed_data(50000);
    for (uint32_t type : kTypes) {
        const bytes packed = compress_with(type, in);
        // The target has the full plain size, so only the missing half of the input can cause the
        // failure.
        bytes back(in.size());
        uint32_t got = uint32_t(in.size());
        EXPECT_NE(zek::uncompress_by_type(type, packed.data(), uint32_t(packed.size() / 2), back.data(), &got), 0)
            << type;
    }
}

TEST(CompressByType, RegistryComesBackAfterRelease) {
    const bytes in = mixed_data(5000);
    const bytes before = compress_with(3, in);
    // The second release finds nothing left to free and must do no harm. The next compress has to
    // build the registry again, and equal bytes show it is set up as before.
    zek::release_compressors();
    zek::release_compressors();
    EXPECT_EQ(compress_with(3, in), before);
}

TEST(CompressByType, ThreadsDecodeSideBySide) {
    std::vector<bytes> inputs, packed;
    const uint32_t types[] = {3, 4, 3, 4};
    for (unsigned t = 0; t < 4; ++t) {
        inputs.push_back(mixed_data(300000, t));
        packed.push_back(compress_with(types[t], inputs.back()));
    }
    zek::release_compressors();  // the threads race to make the registry
    // One int for each thread. Separate elements can be written at the same time without a lock,
    // which would not hold for the packed bits of vector<bool>. The main thread reads them only
    // after the joins.
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                bytes back(inputs[t].size());
                uint32_t got = uint32_t(back.size());
                const int r = zek::uncompress_by_type(types[t], packed[t].data(), uint32_t(packed[t].size()),
                                                      back.data(), &got);
                if (r != 0 || back != inputs[t]) ++bad[t];
                if (compress_with(types[t], inputs[t]) != packed[t]) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << t;
}

// The pooled streams give back every block they take.
TEST(CompressByType, PooledStreamsReturnTheirMemory) {
    zek::compress_type_zlib_memorypool z;
    ASSERT_NE(z.stream_memory(), nullptr);
    const bytes in = mixed_data(100000);
    for (int round = 0; round < 3; ++round) {
        bytes packed(z.get_new_buffer_size(uint32_t(in.size())));
        uint32_t n = uint32_t(packed.size());
        ASSERT_EQ(z.compress(in.data(), uint32_t(in.size()), packed.data(), &n), 0);
        bytes back(in.size());
        uint32_t got = uint32_t(back.size());
        ASSERT_EQ(z.uncompress(packed.data(), n, back.data(), &got), 0);
        EXPECT_EQ(back, in);
        // Ten bytes are too few, so deflate gives up before it is done. The counts below are zero
        // only if this error path returns its blocks as well.
        uint32_t tiny = 10;
        EXPECT_EQ(z.compress(in.data(), uint32_t(in.size()), packed.data(), &tiny), Z_BUF_ERROR);
        EXPECT_EQ(z.stream_memory()->user_num(), 0) << round;
        EXPECT_EQ(z.stream_memory()->user_space(), 0) << round;
    }
}

// ---------------------------------------------------------------- the file format

uint32_t field(const bytes& file, size_t offset) {
    // Reads four bytes with the lowest first, whatever the host's byte order: 1C 00 00 00 gives
    // 28. The file must hold at least offset + 4 bytes.
    return uint32_t(file[offset]) | (uint32_t(file[offset + 1]) << 8) | (uint32_t(file[offset + 2]) << 16) |
           (uint32_t(file[offset + 3]) << 24);
}

void set_field(bytes& file, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[offset + i] = uint8_t(v >> (8 * i));
}

// Lays out the 28-byte header by hand, independent of the code under test: header length at 0, tag
// at 4, type at 12, compressed size at 16, plain size at 20. Bytes 8 to 11 and 24 to 27 stay zero,
// and tests that compare whole files rely on that.
bytes header_only(uint32_t type, uint32_t compressed, uint32_t plain) {
    bytes h(28, 0);
    set_field(h, 0, 28);
    set_field(h, 4, 0x0070697A);
    set_field(h, 12, type);
    set_field(h, 16, compressed);
    set_field(h, 20, plain);
    return h;
}

struct Unzipped {
    int code;
    bytes data;
    bool handed_over;
};

Unzipped unzip(const bytes& file) {
    // A starting value that is neither null nor usable, so handed_over is false only if
    // unzip_buffer stored null itself. A buffer that does come back belongs to the caller, even
    // with an error code, and is freed below.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    int out_size = -1;
    Unzipped u;
    u.code = zek::unzip_buffer(file.data(), int(file.size()), &out, &out_size);
    u.handed_over = out != nullptr;
    if (out) u.data.assign(out, out + out_size);
    delete[] out;
    return u;
}

TEST(CompressFile, RoundTripsEveryTypeAcrossSizes) {
    ScratchDir dir;
    for (uint32_t type : {0u, 1u, 3u, 4u, 99u}) {
        for (size_t n : kSizes) {
            const bytes in = mixed_data(n, unsigned(7 * n + type));
            // The three names are reused, so after 3 MiB of one type the next type writes size 0
            // over it. Bytes left from the longer file would show in the comparisons.
            const auto src = dir / "plain", zip = dir / "packed", back = dir / "back";
            write_bytes(src, in.data(), in.size());
            ASSERT_EQ(zek::compress_file(src.c_str(), zip.c_str(), int(type)), zek::error_ok) << type << " " << n;
            const bytes file = read_bytes(zip);
            ASSERT_GE(file.size(), 28u);
            EXPECT_EQ(field(file, 0), 28u);
            EXPECT_EQ(field(file, 4), 0x0070697Au);
            EXPECT_EQ(field(file, 12), type);
            EXPECT_EQ(field(file, 20), n);
            // The compressed size is 0 for stored and for empty content. Otherwise it counts all
            // that follows the header: a file of 1028 bytes must say 1000.
            EXPECT_EQ(field(file, 16), (type == 0 || n == 0) ? 0 : file.size() - 28);
            if (type == 0) {
                EXPECT_EQ(bytes(file.begin() + 28, file.end()), in);
            }

            ASSERT_EQ(zek::uncompress_file(zip.c_str(), back.c_str()), zek::error_ok) << type << " " << n;
            EXPECT_EQ(read_bytes(back), in) << type << " " << n;
            const Unzipped u = unzip(file);
            EXPECT_EQ(u.code, zek::error_ok);
            EXPECT_EQ(u.data, in) << type << " " << n;
            // Empty content succeeds with a null buffer, so null alone does not mean failure.
            EXPECT_EQ(u.handed_over, n > 0);
        }
    }
}

TEST(CompressFile, EdgeCasesOfCompressAndUncompress) {
    ScratchDir dir;
    const auto empty = dir / "empty", zip = dir / "zip", out = dir / "out";
    write_bytes(empty, "", 0);
    // Type 4 works here although QuickLZ refuses empty input: an empty file becomes a bare header
    // that merely names the type.
    EXPECT_EQ(zek::compress_file(empty.c_str(), zip.c_str(), 4), zek::error_ok);
    EXPECT_EQ(read_bytes(zip), header_only(4, 0, 0));

    // Already in the format: 6, and the target is not touched.
    const bytes packed = [&] {
        // Besides returning the bytes, this leaves a valid packed file at zip, which the next
        // compress_file call takes as its source. packed is kept to put that file back after zip
        // has been overwritten.
        const auto src = dir / "src";
        const bytes in = mixed_data(1000);
        write_bytes(src, in.data(), in.size());
        EXPECT_EQ(zek::compress_file(src.c_str(), zip.c_str(), 1), zek::error_ok);
        return read_bytes(zip);
    }();
    write_bytes(out, "keep", 4);
    EXPECT_EQ(zek::compress_file(zip.c_str(), out.c_str(), 1), zek::error_load_zip_file);
    EXPECT_EQ(read_bytes(out), bytes({'k', 'e', 'e', 'p'}));

    // Plain size 0 loads as empty content whatever the tag says.
    bytes no_tag = header_only(1, 5, 0);
    set_field(no_tag, 4, 0x12345678);
    write_bytes(zip, no_tag.data(), no_tag.size());
    EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()), zek::error_ok);
    EXPECT_TRUE(read_bytes(out).empty());
    // A wrong tag with content is not in the format.
    set_field(no_tag, 20, 10);
    write_bytes(zip, no_tag.data(), no_tag.size());
    EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()), zek::error_load_unzip_file);

    // Shorter than a header: cut short, not an empty content.
    for (size_t n : {0, 1, 20, 27}) {
        // The header is valid and says plain size 0, so a loader that did not check the length
        // could take it for empty content. 27 is one byte short of a header.
        const bytes head = header_only(1, 0, 0);
        write_bytes(zip, head.data(), n);
        EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()), zek::error_load_unzip_file) << n;
    }

    // Engine paths may use '\\' as the separator.
    std::filesystem::create_directories(dir / "sub");
    // On Linux a backslash is an ordinary character in a file name. Without the conversion the
    // file would land beside the scratch folder, and the read through sub below would not find it.
    const std::string win = dir.str() + "\\sub\\packed";
    EXPECT_EQ(zek::compress_file(empty.c_str(), win.c_str(), 3), zek::error_ok);
    EXPECT_EQ(read_bytes(dir / "sub" / "packed"), header_only(3, 0, 0));
    EXPECT_EQ(zek::uncompress_file(win.c_str(), (dir.str() + "\\sub\\plain").c_str()), zek::error_ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "plain"));

    EXPECT_EQ(zek::compress_file((dir / "missing").c_str(), out.c_str(), 1), zek::error_loadfile);
    EXPECT_EQ(zek::compress_file(dir.path().c_str(), out.c_str(), 1), zek::error_loadfile);
    EXPECT_EQ(zek::uncompress_file((dir / "missing").c_str(), out.c_str()), zek::error_loadfile);
    // zip holds a cut header by now. With a good file back in place, loading succeeds and only the
    // missing target folder can cause the error.
    write_bytes(zip, packed.data(), packed.size());
    EXPECT_EQ(zek::uncompress_file(zip.c_str(), (dir / "no" / "such" / "dir").c_str()), zek::error_savefile);
    EXPECT_EQ(zek::compress_file(empty.c_str(), (dir / "no" / "such").c_str(), 1), zek::error_savefile);
}

TEST(CompressFile, PlainSizeWithoutDataIsRefused) {
    ScratchDir dir;
    const auto out = dir / "out";
    zek::st_compress_file_header h;
    h.data_size = 10;
    for (uint32_t type : {0u, 1u, 4u}) {
        h.compress_type = type;
        EXPECT_EQ(h.save_file(out.c_str()), zek::error_savefile) << type;
        EXPECT_TRUE(read_bytes(out).empty());
    }
}

TEST(CompressFile, ErrorNames) {
    const std::pair<int, const char*> names[] = {
        {0, "error_ok"},         {1, "error_loadfile"},        {2, "error_compress"},
        {3, "error_uncompress"}, {4, "error_savefile"},        {5, "error_load_unzip_file"},
        {6, "error_load_zip_file"}, {7, "unkown error"},       {-1, "unkown error"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(zek::get_error_name(code), name) << code;
}

bytes packed_file(uint32_t type, const bytes& in) {
    // Puts a file together without compress_file, as a good start for the tests to damage. Type 0
    // drops the compressed body and stores the input itself, with compressed size 0.
    bytes body = compress_with(type, in);
    bytes file = header_only(type, uint32_t(type == 0 ? 0 : body.size()), uint32_t(in.size()));
    if (type == 0) body = in;
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Headers whose sizes do not fit the bytes after them get an error before
// anything is allocated or read.
TEST(CompressFile, LyingHeaders) {
    const bytes in = mixed_data(20000);
    struct Case {
        std::string what;
        bytes file;
        int code;
        bool handed_over;
    };
    // Two outcomes are told apart. A header that cannot be right is refused with no buffer. Data
    // that fails during decoding gives an error together with the buffer made for it, which the
    // caller must still free.
    std::vector<Case> cases;
    cases.push_back({"shorter than a header", bytes(27, 0), zek::error_load_unzip_file, false});
    for (uint32_t type : {0u, 3u, 4u, 1u}) {
        const bytes good = packed_file(type, in);
        const std::string t = " (type " + std::to_string(type) + ")";
        bytes cut(good.begin(), good.end() - 1);
        cases.push_back({"truncated" + t, cut, zek::error_load_unzip_file, false});
        bytes huge = good;
        // 4294967280, which is 16 below 4 GiB. Stored content must be as long as its plain size,
        // so type 0 fails while loading; a compressed type gets the decoding error, but still
        // without a buffer.
        set_field(huge, 20, 0xFFFFFFF0u);
        cases.push_back({"plain size near 4 GiB" + t, huge,
                         type == 0 ? zek::error_load_unzip_file : zek::error_uncompress, false});
        bytes bad_tag = good;
        bad_tag[5] = 'Z';
        cases.push_back({"wrong tag" + t, bad_tag, zek::error_load_unzip_file, false});
        if (type == 0) continue;
        bytes claims_less = good;
        set_field(claims_less, 20, uint32_t(in.size() - 1));
        cases.push_back({"plain size too small" + t, claims_less, zek::error_uncompress, true});
        bytes corrupt = good;
        // Starts at 40, past the 28 header bytes, so the header stays valid and the damage is met
        // only in decoding.
        for (size_t i = 40; i < corrupt.size(); i += 97) corrupt[i] ^= 0x5A;
        cases.push_back({"corrupt data" + t, corrupt, zek::error_uncompress, true});
    }
    for (const Case& c : cases) {
        const Unzipped u = unzip(c.file);
        EXPECT_EQ(u.code, c.code) << c.what;
        EXPECT_EQ(u.handed_over, c.handed_over) << c.what;
    }
}

TEST(CompressFile, LoadFileChecksTheFileLength) {
    ScratchDir dir;
    const bytes in = mixed_data(20000);
    const auto zip = dir / "zip", out = dir / "out";
    for (uint32_t type : {0u, 3u, 4u}) {
        const bytes good = packed_file(type, in);
        // One byte missing. The same damage gives error_load_unzip_file from a buffer in memory,
        // but error_loadfile when a file is read.
        write_bytes(zip, good.data(), good.size() - 1);
        EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()), zek::error_loadfile) << type;
        bytes huge = good;
        set_field(huge, 20, 0xFFFFFFF0u);
        write_bytes(zip, huge.data(), huge.size());
        EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()),
                  type == 0 ? zek::error_loadfile : zek::error_uncompress)
            << type;
        bytes small = good;
        // Half of 20000. A stored file then only has bytes left over, which is accepted;
        // compressed data decodes to more than the 10000 bytes allowed and fails.
        set_field(small, 20, uint32_t(in.size() / 2));
        write_bytes(zip, small.data(), small.size());
        EXPECT_EQ(zek::uncompress_file(zip.c_str(), out.c_str()), type == 0 ? zek::error_ok : zek::error_uncompress)
            << type;
    }
}

}  // namespace
