// The binary codec and protocol files: body bytes by schema, the limits the
// reader relies on, and hostile protocol files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/net/codec.h"
#include "tests/game/net/pto_builder.h"

namespace {

using namespace korpc;
using vell_test::pto_bytes;

std::unique_ptr<pto_file> load(const pto_bytes& p) {
    auto bytes = std::make_unique<std::uint8_t[]>(p.b.size());
    std::memcpy(bytes.get(), p.b.data(), p.b.size());
    return load_pto(std::move(bytes), p.b.size());
}

// One entry whose root is a single node of the type; for arrays an element of elem type.
pto_bytes single(std::uint16_t type, std::uint16_t elem = 0) {
    pto_bytes p;
    const auto e = p.entry("m");
    const auto r = p.node(type, "");
    p.root(e, r);
    if (elem != 0) p.child(r, p.node(elem, "v"));
    p.table({e});
    return p;
}

std::vector<std::uint8_t> encode(const pto_entry& e, RObject* tree) {
    const std::uint8_t* body = nullptr;
    std::uint32_t size = 0;
    const int r = bin_encode(e, tree, &body, &size);
    tree->release();
    if (r != 0) return {0xEE};
    return {body, body + size};
}

TEST(CodecNumbers, WidthsAndIntegralRule) {
    auto f = load(single(t_number));
    ASSERT_NE(f, nullptr);
    struct c { double v; int width; };
    const c cases[] = {{5, 1}, {-5, 1}, {127, 1}, {-128, 1}, {128, 2}, {-129, 2}, {32767, 2}, {32768, 4},
                       {100000, 4}, {2147483647.0, 8}, {-2147483647.0, 8}, {0.5, 8}, {56.99999999999999, 1},
                       {3.00000002, 8}, {NAN, 8}, {INFINITY, 8}, {-INFINITY, 8}, {2147483646.0, 4},
                       {-2147483646.0, 4}, {2147483646.5, 8}, {2147483646.999999999, 8}, {-2147483646.0000001, 4},
                       {-2147483646.5, 8}, {-0.0, 1}, {-0.000000001, 1}, {0.000000009, 1}, {0.00000002, 8}, {-0.999999999, 1},
                       {-0.99999999, 8}, {-32768.0000000049, 2}, {1e300, 8}, {4.9e-324, 1}};
    for (const c& k : cases) {
        auto* n = new RNumber();
        n->value = k.v;
        const auto body = encode(f->entries[0], n);
        ASSERT_EQ(body.size(), 1u + static_cast<unsigned>(k.width)) << k.v;
        EXPECT_EQ(body[0], k.width) << k.v;
        RObject* back = nullptr;
        ASSERT_EQ(bin_decode(f->entries[0], &back, body.data(), static_cast<std::uint32_t>(body.size())), 0);
        const double got = static_cast<RNumber*>(back)->value;
        if (std::isnan(k.v)) EXPECT_TRUE(std::isnan(got));
        else if (k.width < 8) EXPECT_EQ(got, std::floor(k.v + 0.000000005)) << k.v;
        else EXPECT_EQ(got, k.v);
        back->release();
    }
    // Little-endian values; any width byte but 1, 2, 4 reads a double.
    auto* n = new RNumber();
    n->value = -300;
    EXPECT_EQ(encode(f->entries[0], n), (std::vector<std::uint8_t>{2, 0xD4, 0xFE}));
    std::uint8_t odd[9] = {7};
    const double d = 1.25;
    std::memcpy(odd + 1, &d, 8);
    RObject* back = nullptr;
    ASSERT_EQ(bin_decode(f->entries[0], &back, odd, 9), 0);
    EXPECT_EQ(static_cast<RNumber*>(back)->value, 1.25);
    back->release();
}

TEST(CodecStrings, LengthLimits) {
    auto f = load(single(t_string));
    for (std::size_t n : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}}) {
        auto* s = new RString();
        s->value.assign(n, 'x');
        const auto body = encode(f->entries[0], s);
        if (n > 65535) {
            EXPECT_EQ(body, std::vector<std::uint8_t>{0xEE});
        } else {
            ASSERT_EQ(body.size(), n + 2);
            EXPECT_EQ(body[0] | body[1] << 8, static_cast<int>(n));
        }
    }
    // A count past the end of the body is refused, never read.
    const std::uint8_t short_body[] = {10, 0, 'a', 'b'};
    RObject* back = nullptr;
    EXPECT_EQ(bin_decode(f->entries[0], &back, short_body, 4), -1);
    EXPECT_EQ(back, nullptr);
}

TEST(CodecArrays, ByteCountsAndTheirLimit) {
    auto f = load(single(t_array, t_number));
    const auto& e = f->entries[0];
    // 10922 elements of 3 bytes fit (32766); one more element passes 32767 and is refused.
    for (int count : {0, 10922, 10923}) {
        auto* a = new RArray();
        for (int k = 0; k < count; ++k) {
            auto* n = new RNumber();
            n->value = 1000;
            a->items.push_back(n);
        }
        const auto body = encode(e, a);
        if (count == 10923) {
            EXPECT_EQ(body, std::vector<std::uint8_t>{0xEE});
            continue;
        }
        ASSERT_EQ(body.size(), 2u + 3u * static_cast<unsigned>(count));
        RObject* back = nullptr;
        ASSERT_EQ(bin_decode(e, &back, body.data(), static_cast<std::uint32_t>(body.size())), 0);
        EXPECT_EQ(static_cast<RArray*>(back)->items.size(), static_cast<std::size_t>(count));
        back->release();
    }
    struct c { std::vector<std::uint8_t> body; int result; };
    const c cases[] = {
        {{4, 0, 1, 5, 1, 6}, 0},           // exactly two elements
        {{4, 0, 1, 5, 1, 6, 9, 9}, 0},     // bytes after the root value are not an error
        {{3, 0, 1, 5, 1, 6}, -1},          // count cuts an element: it may not read past the count
        {{5, 0, 1, 5, 1, 6}, -1},          // count promises more than the body holds
        {{6, 0, 1, 5, 1, 6, 0}, -1},       // count promises more than the elements use
        {{0xFF, 0xFF, 1, 5}, -1},          // negative count
    };
    for (const c& k : cases) {
        RObject* back = nullptr;
        EXPECT_EQ(bin_decode(e, &back, k.body.data(), static_cast<std::uint32_t>(k.body.size())), k.result);
        if (back) back->release();
    }
}

TEST(CodecArrays, ElementsThatTakeNoBytesEnd) {
    pto_bytes p;
    const auto e = p.entry("m");
    const auto r = p.node(t_array, "");
    p.root(e, r);
    p.child(r, p.node(t_map, "empty"));
    p.table({e});
    auto f = load(p);
    const std::uint8_t body[] = {2, 0, 0, 0};
    RObject* back = nullptr;
    EXPECT_EQ(bin_decode(f->entries[0], &back, body, 4), -1);
}

TEST(CodecMaps, FieldsInSchemaOrderOnly) {
    pto_bytes p;
    const auto e = p.entry("m");
    const auto r = p.node(t_map, "");
    const auto z = p.node(t_string, "z");
    const auto a = p.node(t_number, "a");
    p.root(e, r);
    p.child(r, z);
    p.sibling(z, a);
    p.table({e});
    auto f = load(p);
    auto* m = new RMap();
    auto* s = new RString();
    s->value = "hi";
    auto* n = new RNumber();
    n->value = 3;
    m->put("z", s);
    m->put("a", n);
    m->put("extra", new RNumber());
    EXPECT_EQ(encode(f->entries[0], m), (std::vector<std::uint8_t>{2, 0, 'h', 'i', 1, 3}));
    auto* missing = new RMap();
    missing->put("a", new RNumber());
    EXPECT_EQ(encode(f->entries[0], missing), std::vector<std::uint8_t>{0xEE});
}

// ---- hostile protocol files ----

TEST(LoadPto, RefusesWhatItCannotFollow) {
    struct c {
        const char* what;
        void (*make)(pto_bytes&);
        bool loads;
        bool root_ok;
    };
    const c cases[] = {
        {"good", [](pto_bytes& p) { p = single(t_map); }, true, true},
        {"table offset past end", [](pto_bytes& p) { p = single(t_number); p.i32(0, 100000); }, false, false},
        {"negative table offset", [](pto_bytes& p) { p = single(t_number); p.i32(0, -4); }, false, false},
        {"entry offset past end",
         [](pto_bytes& p) {
             p = single(t_number);
             const auto t = static_cast<std::size_t>(p.b[0] | p.b[1] << 8);
             p.i32(t, 99999);
         },
         true, false},
        {"root past end", [](pto_bytes& p) { p = single(t_number); p.i32(4, 1 << 20); }, true, false},
        {"sibling cycle",
         [](pto_bytes& p) {
             p = pto_bytes();
             const auto e = p.entry("m");
             const auto r = p.node(t_map, "");
             const auto x = p.node(t_number, "x");
             const auto y = p.node(t_number, "y");
             p.root(e, r);
             p.child(r, x);
             p.sibling(x, y);
             p.sibling(y, x);
             p.table({e});
         },
         true, false},
        {"child loops to its parent",
         [](pto_bytes& p) {
             p = pto_bytes();
             const auto e = p.entry("m");
             const auto r = p.node(t_array, "");
             const auto x = p.node(t_array, "x");
             p.root(e, r);
             p.child(r, x);
             p.child(x, r);
             p.table({e});
         },
         true, false},
        {"name runs off the end",
         [](pto_bytes& p) {
             p = single(t_number);
             const auto t = static_cast<std::size_t>(p.b[0] | p.b[1] << 8);
             p.b.resize(t + 4);  // table without its end word
             p.b.push_back('n');
             p.i32(t, static_cast<std::int32_t>(p.b.size() - 13));
             p.b.back() = 'q';
         },
         true, false},
    };
    for (const c& k : cases) {
        pto_bytes p;
        k.make(p);
        auto f = load(p);
        ASSERT_EQ(f != nullptr, k.loads) << k.what;
        if (!f) continue;
        ASSERT_EQ(f->entries.size(), 1u) << k.what;
        EXPECT_EQ(f->entries[0].root != nullptr, k.root_ok) << k.what;
        RObject* tree = nullptr;
        const std::uint8_t body[4] = {};
        if (!k.root_ok) {
            EXPECT_EQ(bin_decode(f->entries[0], &tree, body, 4), -1) << k.what;
        }
    }
}

TEST(LoadPto, DeepNestingIsRefused) {
    pto_bytes p;
    const auto e = p.entry("deep");
    auto prev = p.node(t_array, "");
    p.root(e, prev);
    for (int k = 0; k < k_max_depth + 2; ++k) {
        const auto n = p.node(t_array, "a");
        p.child(prev, n);
        prev = n;
    }
    p.table({e});
    auto f = load(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->entries[0].root, nullptr);
}

}  // namespace
