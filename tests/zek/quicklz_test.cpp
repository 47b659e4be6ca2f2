// QuickLZ level-1 codec: byte-exact against blocks made by the published
// compressor, round trips, and rejection of hostile blocks.
#include "engine/zek/quicklz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using bytes = std::vector<unsigned char>;
using zek::qlz::error;

// Shrinks the bound-sized buffer to the returned size. A refused call returns 0, so failure shows
// up as an empty vector and the reason is left in err.
bytes qlz_compress(const bytes& in, error* err = nullptr) {
    bytes out(zek::qlz::compress_bound(in.size()));
    const size_t n = zek::qlz::compress(in.data(), in.size(), out.data(), out.size(), err);
    out.resize(n);
    return out;
}

// Decodes into a buffer of exactly `capacity` bytes; empty on failure.
bytes qlz_decompress(const bytes& block, size_t capacity, error* err = nullptr) {
    // A zero return also empties the result, so callers take empty() as failure. That works
    // because the tests decode only blocks whose plain size is above zero.
    bytes out(capacity);
    const size_t n = zek::qlz::decompress(block.data(), block.size(), out.data(), out.size(), err);
    out.resize(n);
    return out;
}

// Each name is a file stem that stands for a .raw input and the .qlz block expected from it.
const char* const kFixtures[] = {
    "giveup_1",      "giveup_2",      "giveup_3",      "img565_200000", "keepon_1",      "keepon_2",
    "keepon_3",      "mixed_120000",  "pattern_4096",  "random_300",    "random_70000",  "run_after_0_12",
    "run_after_0_40", "run_after_1_12", "run_after_1_40", "run_after_2_12", "run_after_2_40", "run_after_3_12",
    "run_after_3_40", "run_after_4_12", "run_after_4_40", "run_after_5_12", "run_after_5_40", "text_1",
    "text_10",       "text_215",      "text_215x",     "text_216",      "text_5000",     "zeros_100000",
};

// The parameter is a stem from the table, and load() adds the extension, so each test below runs
// once per reference pair.
class Fixture : public ::testing::TestWithParam<const char*> {
protected:
    bytes load(const char* ext) const {
        return vell_test::read_bytes(vell_test::fixture_path(std::string("fixtures/quicklz/") + GetParam() + ext));
    }
    bytes raw() const { return load(".raw"); }
    bytes qlz() const { return load(".qlz"); }
};

TEST_P(Fixture, CompressesToTheReferenceBlock) {
    const bytes in = raw();
    const bytes expected = qlz();
    const bytes got = qlz_compress(in);
    // The sizes must agree before the loop, since it indexes both vectors by the size of got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "first difference at byte " << i;
}

TEST_P(Fixture, DecompressesTheReferenceBlock) {
    const bytes expected = raw();
    const bytes block = qlz();
    EXPECT_EQ(zek::qlz::plain_size(block.data(), block.size()), expected.size());
    EXPECT_EQ(zek::qlz::block_size(block.data(), block.size()), block.size());
    // Starts at a failure code so that the later check for ok proves the call wrote err on success
    // too.
    error err = error::bad_header;
    EXPECT_EQ(qlz_decompress(block, expected.size(), &err), expected);
    EXPECT_EQ(err, error::ok);
}

// Every cut of a block fails cleanly; so does a cut whose header was patched
// to the shorter length, unless only the pad of a tiny body was cut.
TEST_P(Fixture, CutBlocksFailCleanly) {
    const bytes expected = raw();
    const bytes block = qlz();
    // Small blocks are cut at every byte. Larger ones are sampled at a little over 500 places: a
    // block of 100000 bytes gives a step of 196 and 511 cuts.
    const size_t step = block.size() > 4096 ? block.size() / 509 : 1;
    for (size_t cut = 0; cut < block.size(); cut += step) {
        bytes part(block.begin(), block.begin() + cut);
        EXPECT_TRUE(qlz_decompress(part, expected.size()).empty()) << "cut at " << cut;
        // Bit 1 of the flags byte selects the 9-byte header with 4-byte sizes; without it the
        // header has 3 bytes and 1-byte sizes.
        const size_t hl = (block[0] & 2) ? 9 : 3;
        // Below the header length there are no complete size fields to patch, so only the
        // unpatched cut is tried.
        if (cut < hl) continue;
        if (hl == 3) {
            part[1] = uint8_t(cut);
        } else {
            // The long header keeps the total block length little-endian in bytes 1 to 4.
            for (int i = 0; i < 4; ++i) part[1 + i] = uint8_t(cut >> (8 * i));
        }
        const bytes got = qlz_decompress(part, expected.size());
        // Success is accepted only with the right bytes. A one-byte input fills 3 + 4 + 1 = 8
        // bytes and is padded to 12, so patched cuts from 8 to 11 lose nothing but padding.
        if (!got.empty()) {
            EXPECT_EQ(got, expected) << "patched cut at " << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, Fixture, ::testing::ValuesIn(kFixtures));

// The table above names every reference pair in the fixture folder, so a pair
// added there is never left out of the comparisons.
TEST(QuickLz, FixtureTableNamesEveryReferencePair) {
    std::set<std::string> raw, qlz;
    for (const auto& e : std::filesystem::directory_iterator(vell_test::fixture_path("fixtures/quicklz"))) {
        const auto ext = e.path().extension();
        if (ext == ".raw") raw.insert(e.path().stem().string());
        if (ext == ".qlz") qlz.insert(e.path().stem().string());
    }
    // Catches a half pair: a .raw without its .qlz, or the reverse. The next check then needs the
    // stems to equal the table in both directions.
    EXPECT_EQ(raw, qlz);
    EXPECT_EQ(raw, std::set<std::string>(std::begin(kFixtures), std::end(kFixtures)));
}

bytes text_data(size_t n) {
    static const char* words[] = {"the ", "pack ", "holds ", "sprites ", "and ", "maps ", "of ", "Vellmar, ",
                                  "a ", "world ", "where ", "every ", "file ", "is ", "compressed. "};
    // The fixed seed makes the bytes a function of n alone, and a shorter text is a prefix of a
    // longer one.
    std::mt19937 rng(7);
    bytes out;
    while (out.size() < n) {
        // The modulus must equal the number of words in the array; a larger one would index past
        // its end.
        const char* w = words[rng() % 15];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The loop overshoots by part of a word, so the last word may be cut to reach exactly n bytes.
    out.resize(n);
    return out;
}

bytes random_data(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Picture-like: 16-bit pixels in flat runs with a little noise.
bytes picture_data(size_t n) {
    std::mt19937 rng(3);
    bytes out(n);
    uint16_t px = 0x7BEF;
    // Pixels are written in whole pairs, low byte first. With an odd n the last byte stays 0, and
    // n = 1 gives a single zero byte.
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (rng() % 23 == 0) px = uint16_t(rng());
        // The noise goes into v and not into px, so the flat run resumes with the old colour at
        // the next pixel.
        const uint16_t v = (rng() % 7 == 0) ? uint16_t(px ^ 1) : px;
        out[i] = uint8_t(v);
        out[i + 1] = uint8_t(v >> 8);
    }
    return out;
}

TEST(QuickLz, RoundTripsAcrossSizesAndKinds) {
    // The sizes straddle the places where the rules change: references need at least 11 bytes of
    // input, and the long header starts at 216.
    const size_t sizes[] = {1, 2, 3, 10, 11, 12, 13, 40, 100, 215, 216, 217, 4096, 65537, 1 << 20};
    for (size_t n : sizes) {
        const bytes inputs[] = {text_data(n), random_data(n, unsigned(n)), picture_data(n), bytes(n, 0),
                                bytes(n, 0xAB)};
        for (const bytes& in : inputs) {
            const bytes block = qlz_compress(in);
            // Must stop the test on failure, because the next line reads block[0].
            ASSERT_FALSE(block.empty()) << n;
            EXPECT_EQ(block[0] & 2, n >= 216 ? 2 : 0) << n;
            EXPECT_LE(block.size(), zek::qlz::compress_bound(n));
            EXPECT_EQ(qlz_decompress(block, n), in) << "size " << n;
        }
    }
}

// The reader writes nothing past the decoded length, even with room to spare.
TEST(QuickLz, LeavesTheRestOfTheTargetAlone) {
    for (size_t n : {20, 217, 5000, 70001}) {
        for (const bytes& in : {text_data(n), picture_data(n), bytes(n, 7)}) {
            const bytes block = qlz_compress(in);
            // The 0xEE filler beyond n acts as a guard zone; the last check finds any byte of it
            // that was written.
            bytes out(n + 64, 0xEE);
            ASSERT_EQ(zek::qlz::decompress(block.data(), block.size(), out.data(), out.size()), n);
            EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << n;
            EXPECT_EQ(bytes(out.begin() + n, out.end()), bytes(64, 0xEE)) << n;
        }
    }
}

// One state serves call after call without clearing its table: what an
// earlier input left in it never turns into a reference, also when the
// table's position offset is about to wrap and starts over.
TEST(QuickLz, ReusedStateGivesTheFreshStateBlock) {
    const char* const names[] = {"mixed_120000", "text_5000", "run_after_3_40", "keepon_1", "giveup_2"};
    std::vector<bytes> inputs, expected;
    for (const char* name : names) {
        const std::string base = std::string("fixtures/quicklz/") + name;
        inputs.push_back(vell_test::read_bytes(vell_test::fixture_path(base + ".raw")));
        expected.push_back(vell_test::read_bytes(vell_test::fixture_path(base + ".qlz")));
    }
    // Inputs above the narrow table's limit use the wide one: the same
    // inputs repeated past it (their block is checked by round trip and
    // against a fresh state).
    bytes big;
    while (big.size() <= zek::qlz::compress_state::near_limit) big.insert(big.end(), inputs[0].begin(), inputs[0].end());
    // No reference block exists for this input, so the output of a fresh state becomes the
    // expected one, after a decode has shown that it restores the input.
    bytes big_expected(zek::qlz::compress_bound(big.size()));
    {
        const auto fresh = std::make_unique<zek::qlz::compress_state>();
        big_expected.resize(
            zek::qlz::compress(big.data(), big.size(), big_expected.data(), big_expected.size(), *fresh));
        ASSERT_EQ(qlz_decompress(big_expected, big.size()), big);
    }
    const auto st = std::make_unique<zek::qlz::compress_state>();
    const uint32_t near = zek::qlz::compress_state::near_limit;
    // Pairs of values for base and near_base. They start at the bottom and then at several
    // distances below their limits, so that starting over falls at different points in the series
    // of calls.
    const std::pair<uint64_t, uint32_t> starts[] = {
        {1, 0}, {uint64_t(0xFFFFFFFFu) - 130000, near - 130000}, {uint64_t(0xFFFFFFFFu) - 5200, near - 5200},
        {uint64_t(0xFFFFFFFFu) - (1u << 20), near - 1}};
    for (const auto& [start, near_start] : starts) {
        // Only the offsets are set here. The tables keep what earlier calls left in them, which is
        // the condition under test.
        st->base = start;
        st->near_base = near_start;
        // The second round runs the small inputs after the large one, so a switch from the wide
        // table back to the narrow one is covered as well.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < inputs.size(); ++i) {
                bytes out(zek::qlz::compress_bound(inputs[i].size()));
                out.resize(zek::qlz::compress(inputs[i].data(), inputs[i].size(), out.data(), out.size(), *st));
                EXPECT_EQ(out, expected[i]) << names[i] << " from " << start << " round " << round;
            }
            bytes out(zek::qlz::compress_bound(big.size()));
            out.resize(zek::qlz::compress(big.data(), big.size(), out.data(), out.size(), *st));
            EXPECT_EQ(out, big_expected) << "large input from " << start << " round " << round;
        }
    }
}

TEST(QuickLz, RunsAfterFewLiteralsStayInStep) {
    // A run that starts right after 0..5 differing bytes, at several lengths.
    for (size_t lead = 0; lead <= 5; ++lead) {
        // Runs of 4 to 298 bytes take the input across the 216-byte header limit.
        for (size_t run = 4; run <= 300; run += 7) {
            bytes in;
            for (size_t i = 0; i < lead; ++i) in.push_back(uint8_t('a' + i));
            in.insert(in.end(), run, 'z');
            // Twelve differing bytes keep the whole run inside the part where references may
            // start, which ends 11 bytes before the end of the input.
            for (size_t i = 0; i < 12; ++i) in.push_back(uint8_t('0' + i));
            EXPECT_EQ(qlz_decompress(qlz_compress(in), in.size()), in) << lead << " " << run;
        }
    }
}

// The level-1 rules one position at a time, in the plainest form: the judge
// for the compressor's fast paths on inputs the reference pairs do not
// reach (every match length at every distance from the end, long matches,
// runs).
bytes plain_level1(const bytes& in) {
    const size_t n = in.size();
    const size_t hl = n >= zek::qlz::short_header_limit ? 9 : 3;
    // Zero filling matters: a tiny block is later stretched to hl + 9 bytes, and those extra bytes
    // keep the zeros from here.
    bytes d(zek::qlz::compress_bound(n), 0);
    // The latest position seen for a hash, with the three bytes found there. The flag keeps an
    // untouched slot from passing as an earlier sighting of three zero bytes.
    struct slot {
        size_t pos = 0;
        uint32_t bytes = 0;
        bool used = false;
    };
    std::vector<slot> table(zek::qlz::hash_slots);
    // Overwrites in place, because a control word's value is known only after the items that
    // follow it have been written.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
    };
    // Gives the input unpacked behind a header whose bit 0 is clear; a packed block has that bit
    // set.
    const auto stored = [&] {
        bytes out(hl + n);
        out[0] = uint8_t(0x44 | (hl == 9 ? 2 : 0));
        if (hl == 9) {
            for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t((hl + n) >> (8 * i));
            for (int i = 0; i < 4; ++i) out[5 + i] = uint8_t(n >> (8 * i));
        } else {
            out[1] = uint8_t(hl + n);
            out[2] = uint8_t(n);
        }
        std::copy(in.begin(), in.end(), out.begin() + long(hl));
        return out;
    };
    // Four bytes at cw_at are reserved for the current control word, and items go to w behind it.
    // lits counts the literals since the last reference.
    size_t cw_at = hl, w = hl + 4, pos = 0, lits = 0;
    // The single set bit is a sentinel that moves down one place per item. After 31 items it
    // reaches bit 0, which marks the word as full.
    uint32_t c = 0x80000000u;
    const auto flush = [&] {
        // Shifting once more drops the sentinel from the bottom and puts it back at bit 31. The
        // first item then sits in bit 0 and the 31st in bit 30.
        put32(cw_at, (c >> 1) | 0x80000000u);
        cw_at = w;
        w += 4;
        c = 0x80000000u;
    };
    // The test for n >= 11 comes first because n - 11 would wrap around for shorter inputs.
    while (n >= 11 && pos <= n - 11) {
        if (c & 1) {
            // Gives up past the middle when less than 1/32 has been saved. With n = 5000 and pos =
            // 3200 the limit is 3200 - 100 = 3100 body bytes. This is looked at only when a
            // control word is full.
            if (pos > n / 2 && w - hl > pos - pos / 32) return stored();
            flush();
        }
        const uint32_t three = in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16);
        // Folds 24 bits into a 12-bit slot number. For "aaa", 0x161 ^ 0x616 gives 0x777.
        const uint32_t h = (three ^ (three >> 12)) & 0xFFF;
        // The old entry is copied out before the current position replaces it. Bytes skipped
        // inside a match are not entered, since pos jumps over them.
        const slot old = table[h];
        table[h] = {pos, three, true};
        const bool same = old.used && old.bytes == three;
        const size_t o = old.pos;
        bool run = false;
        // A run needs the previous position in the slot, three literals behind it and seven equal
        // bytes from pos - 3 to pos + 3. In a long input of equal bytes, positions 0 to 3 are
        // literals and the first reference starts at 4.
        if (same && o + 1 == pos && lits >= 3 && pos > 3) {
            run = true;
            for (size_t i = 1; i < 7; ++i) run = run && in[pos - 3 + i] == in[pos - 3];
        }
        // Position 0 is never referred to, and a distance of 2 never qualifies. Distance 1 passes
        // only as a run.
        if (same && o != 0 && (pos - o > 2 || run)) {
            // Three bytes are already known to be equal. Growth stops at 255, the most a length
            // byte holds, and at n - 4, so the last four bytes are always literals. The source may
            // overlap the match itself.
            size_t len = 3;
            while (len < 255 && pos + len < n - 4 && in[o + len] == in[pos + len]) ++len;
            c = (c >> 1) | 0x80000000u;
            // Lengths 3 to 17 become 1 to 15 in the low four bits, leaving 0 to announce a
            // separate length byte. For "aaa", length 10 is written as 78 77 and length 18 as 70
            // 77 12 in hex.
            if (len <= 17) {
                d[w++] = uint8_t((h << 4) | (len - 2));
                d[w++] = uint8_t(h >> 4);
            } else {
                d[w++] = uint8_t(h << 4);
                d[w++] = uint8_t(h >> 4);
                d[w++] = uint8_t(len);
            }
            pos += len;
            lits = 0;
        } else {
            d[w++] = in[pos++];
            c >>= 1;
            ++lits;
        }
    }
    while (pos < n) {
        // Flushing only when another byte is waiting avoids an empty control word at the end of
        // the block.
        if (c & 1) flush();
        d[w++] = in[pos++];
        c >>= 1;
    }
    while (!(c & 1)) c >>= 1;
    // The loop above has moved the sentinel of a partly filled word down to bit 0, so the items
    // line up as in a full word. One reference and two literals give 0x80000001.
    put32(cw_at, (c >> 1) | 0x80000000u);
    w = std::max(w, hl + 9);
    d[0] = uint8_t(0x45 | (hl == 9 ? 2 : 0));
    if (hl == 9) {
        put32(1, uint32_t(w));
        put32(5, uint32_t(n));
    } else {
        // The total fits in one byte: 215 literals, the largest short block, take 3 + 28 + 215 =
        // 246 bytes.
        d[1] = uint8_t(w);
        d[2] = uint8_t(n);
    }
    d.resize(w);
    return d;
}

TEST(QuickLz, FastPathsGiveThePlainRulesBlock) {
    std::vector<bytes> inputs;
    // A match of every length 3..40 whose end sits 0..24 bytes before the
    // input's end, after a lead of distinct bytes.
    for (size_t len = 3; len <= 40; ++len) {
        for (size_t tail = 0; tail <= 24; ++tail) {
            bytes in;
            // The distinct lead keeps the first copy away from position 0, which can't be referred
            // to.
            for (size_t i = 0; i < 8; ++i) in.push_back(uint8_t(0x80 + i));
            // The letters repeat after 23, so from length 26 on the first copy also holds a match
            // within itself at distance 23.
            for (size_t i = 0; i < len; ++i) in.push_back(uint8_t('a' + i % 23));
            in.push_back('#');
            for (size_t i = 0; i < len; ++i) in.push_back(uint8_t('a' + i % 23));
            for (size_t i = 0; i < tail; ++i) in.push_back(uint8_t(0xC0 + i));
            inputs.push_back(in);
        }
    }
    // Short words from small alphabets (many matches of 3 to 11 bytes,
    // hash collisions, runs), and long repeats, at many sizes.
    std::mt19937 rng(3);
    for (size_t n = 11; n <= 400; n += 3) {
        for (int kind = 0; kind < 4; ++kind) {
            bytes in(n);
            for (size_t i = 0; i < n; ++i) {
                switch (kind) {
                case 0: in[i] = uint8_t('a' + rng() % 3); break;
                // Four bytes in five copy one from 1 to 12 places back, which gives short matches
                // at small distances, including the 1 and 2 that have special rules.
                case 1: in[i] = i >= 12 && rng() % 5 ? in[i - 1 - rng() % 12] : uint8_t(rng()); break;
                case 2: in[i] = i > 0 && rng() % 9 ? in[i - 1] : uint8_t(rng() % 4); break;
                // Repeats appear only once n is above 300; shorter inputs of this kind are plain
                // noise.
                default: in[i] = i >= 300 ? in[i - 300] : uint8_t(rng()); break;
                }
            }
            inputs.push_back(in);
        }
    }
    inputs.push_back(text_data(70000));
    inputs.push_back(picture_data(70000));
    for (const bytes& in : inputs) {
        const bytes block = qlz_compress(in);
        ASSERT_EQ(block, plain_level1(in)) << "size " << in.size();
        ASSERT_EQ(qlz_decompress(block, in.size()), in) << "size " << in.size();
    }
}

TEST(QuickLz, CompressRefusals) {
    bytes out(1000);
    error err = error::ok;
    // A real byte with length 0, so the refusal comes from the length and not from a missing
    // pointer.
    const unsigned char one = 'x';
    EXPECT_EQ(zek::qlz::compress(&one, 0, out.data(), out.size(), &err), 0u);
    EXPECT_EQ(err, error::empty_input);
    const bytes in = text_data(700);
    // The room demanded is more than the block needs: 1099 bytes are refused for 700 bytes of
    // text, though a stored block takes only 9 + 700 = 709.
    EXPECT_EQ(zek::qlz::compress(in.data(), in.size(), out.data(), in.size() + 399, &err), 0u);
    EXPECT_EQ(err, error::no_room);
}

TEST(QuickLz, SmallTargetOnDecompress) {
    const bytes in = text_data(5000);
    const bytes block = qlz_compress(in);
    error err = error::ok;
    // One byte too few refuses the whole block; no shortened result is returned.
    EXPECT_TRUE(qlz_decompress(block, in.size() - 1, &err).empty());
    EXPECT_EQ(err, error::no_room);
}

// Hand-made blocks with a 3-byte header.
bytes short_block(uint8_t flags, size_t plain, const bytes& body) {
    // Sized once: growing a 3-byte vector trips GCC 12's -Warray-bounds at -O3.
    bytes b(3 + body.size());
    b[0] = flags;
    // Both sizes are single bytes here, so a body may have at most 252 bytes and plain may be at
    // most 255.
    b[1] = uint8_t(3 + body.size());
    b[2] = uint8_t(plain);
    std::copy(body.begin(), body.end(), b.begin() + 3);
    return b;
}

void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// 16 literals 'a', one reference to the last "aaa", then 4 literals: 30 bytes
// of 'a' when the reference has length 10.
bytes run_body(uint32_t ref_code, int length_byte = -1) {
    bytes body;
    // Bits 0 to 15 are clear for the 16 literals, bit 16 marks the reference, and bit 31 is the
    // sentinel.
    put32(body, 0x80000000u | (1u << 16));
    body.insert(body.end(), 16, 'a');
    // The slot number already sits above the four length bits: 0x777 becomes 0x7770. With code 8
    // the two bytes are 0x78 and 0x77.
    const uint32_t h = ((0x616161u ^ (0x616161u >> 12)) & 0xFFFu) << 4;
    body.push_back(uint8_t(h | ref_code));
    body.push_back(uint8_t(h >> 8));
    // A length byte belongs with ref_code 0, which selects the long form; the default of -1 leaves
    // it out.
    if (length_byte >= 0) body.push_back(uint8_t(length_byte));
    body.insert(body.end(), 4, 'a');
    return body;
}

TEST(QuickLz, HandMadeRunDecodes) {
    // 16 literals, a reference of 10 and 4 literals make 30. The next line does the same in the
    // long form: 16 + 22 + 4 = 42.
    EXPECT_EQ(qlz_decompress(short_block(0x45, 30, run_body(10 - 2)), 30), bytes(30, 'a'));
    EXPECT_EQ(qlz_decompress(short_block(0x45, 42, run_body(0, 22)), 42), bytes(42, 'a'));
    // A control word without its sentinel bit: the reader never takes a new
    // one, so every item after it is a literal.
    bytes body;
    put32(body, 0);
    // 40 literals are more than the 31 items of one word, so a reader that fetched a second
    // control word would take text for control bits.
    const bytes text = text_data(40);
    body.insert(body.end(), text.begin(), text.end());
    EXPECT_EQ(qlz_decompress(short_block(0x45, 40, body), 40), text);
}

TEST(QuickLz, RejectsHostileBlocks) {
    const bytes text = text_data(3000);
    const bytes good_long = qlz_compress(text);
    bytes claims_4g = good_long;
    // Bytes 5 to 8 of the long header hold the plain size.
    for (int i = 0; i < 4; ++i) claims_4g[5 + i] = 0xFF;
    bytes total_short = good_long;
    // Sets the total to 5, below the 9 bytes of the header itself.
    total_short[1] = 5;
    total_short[2] = total_short[3] = total_short[4] = 0;
    // The header promises 5 plain bytes while the total is 3 + 4 = 7 and not 8.
    bytes stored_lying = short_block(0x44, 5, {'a', 'b', 'c', 'd'});
    bytes empty_slot;
    // Bit 0 makes the very first item a reference, to slot 0 with length 3, before any position
    // can have been entered.
    put32(empty_slot, 0x80000001u);
    empty_slot.insert(empty_slot.end(), {0x01, 0x00});
    empty_slot.insert(empty_slot.end(), 20, 'x');
    bytes cut_body = short_block(0x45, 30, run_body(10 - 2));
    cut_body.pop_back();
    // Corrects the total after the cut, so the header check passes and the fault is met only while
    // reading the body.
    cut_body[1] = uint8_t(cut_body.size());

    struct Case {
        const char* what;
        bytes block;
        size_t capacity;
        error expected;
    };
    // Each case breaks one rule and leaves the others satisfied. With a plain size of 30 a
    // reference must end by 26, so 16 + 10 is allowed and 16 + 11 is refused. The long form with
    // length 17 ends at 33 of 40, so only its length is at fault.
    const Case cases[] = {
        {"flags below level 1", short_block(0x40, 4, {'a', 'b', 'c', 'd'}), 100, error::bad_header},
        {"flags with level 2", short_block(0x49, 4, {'a', 'b', 'c', 'd'}), 100, error::bad_header},
        {"flags with bit 7", short_block(0xC5, 4, {'a', 'b', 'c', 'd'}), 100, error::bad_header},
        {"too short for any header", {0x45, 0x05}, 100, error::truncated},
        {"too short for a long header", {0x47, 0x20, 0, 0, 0}, 100, error::truncated},
        {"total below header length", {0x45, 0x02, 0x01}, 100, error::bad_header},
        {"long total below header length", total_short, 4000, error::bad_header},
        {"total above bytes given", bytes(good_long.begin(), good_long.end() - 1), 4000, error::truncated},
        {"plain size 0", short_block(0x44, 0, {}), 100, error::bad_header},
        {"claims 4 GiB", claims_4g, 1 << 20, error::no_room},
        {"plain above capacity", good_long, 2999, error::no_room},
        {"stored total not header + size", stored_lying, 100, error::bad_header},
        {"reference to an empty slot", short_block(0x45, 40, empty_slot), 100, error::bad_reference},
        {"reference past size - 4", short_block(0x45, 30, run_body(11 - 2)), 100, error::bad_reference},
        {"long reference past size - 4", short_block(0x45, 30, run_body(0, 18)), 100, error::bad_reference},
        {"long form with length 17", short_block(0x45, 40, run_body(0, 17)), 100, error::bad_reference},
        {"body ends early", cut_body, 100, error::body_ends_early},
    };
    for (const Case& c : cases) {
        error err = error::ok;
        EXPECT_TRUE(qlz_decompress(c.block, c.capacity, &err).empty()) << c.what;
        EXPECT_EQ(err, c.expected) << c.what << ": " << zek::qlz::error_name(err);
    }
}

// Calls on several threads at once must not disturb each other.
TEST(QuickLz, ThreadsDoNotShareState) {
    std::vector<bytes> inputs;
    std::vector<bytes> blocks;
    // Neighbouring threads get different kinds and sizes of data, so shared tables would show up
    // as wrong output. The expected blocks are made here, before any thread starts.
    for (unsigned t = 0; t < 4; ++t) {
        inputs.push_back(t % 2 ? text_data(200000 + t) : picture_data(200000 + t));
        blocks.push_back(qlz_compress(inputs.back()));
    }
    // Each thread counts in its own int, which needs no lock, and the counts are read only after
    // the joins.
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the vectors
        // are shared by reference, and the inputs and blocks are only read.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                if (qlz_compress(inputs[t]) != blocks[t]) ++bad[t];
                if (qlz_decompress(blocks[t], inputs[t].size()) != inputs[t]) ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (unsigned t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
