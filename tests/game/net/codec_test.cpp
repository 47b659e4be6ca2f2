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
             p.b.resize(t + 8);  // the entry word and the end word
             const auto at = p.b.size();
             p.b.resize(at + 12, 0);
             p.b.push_back('n');
             p.b.push_back('q');
             p.i32(t, static_cast<std::int32_t>(at));
         },
         true, false},
        {"table without its end word",
         [](pto_bytes& p) {
             p = single(t_number);
             const auto t = static_cast<std::size_t>(p.b[0] | p.b[1] << 8);
             p.b.resize(t + 4);
         },
         false, false},
        {"table ends in a part of a word",
         [](pto_bytes& p) {
             p = single(t_number);
             const auto t = static_cast<std::size_t>(p.b[0] | p.b[1] << 8);
             p.b.resize(t + 6);
         },
         false, false},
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

// Decodes the body by the entry and writes the tree again: the same bytes.
std::vector<std::uint8_t> round_trip(const pto_entry& e, const std::vector<std::uint8_t>& body) {
    RObject* tree = nullptr;
    if (bin_decode(e, &tree, body.data(), static_cast<std::uint32_t>(body.size())) != 0) return {0xDD};
    return encode(e, tree);
}

// Schemas share nodes: one element schema for two arrays, one field node
// after the fields of two maps. Neither is a cycle.
TEST(LoadPto, SharedNodesAreNoCycle) {
    pto_bytes p;
    // m1: {a: [x], b: [x]}
    const auto e1 = vell_test::add_shared_arrays(p, "arrays");
    // m2: {p: {u, shared}, q: {v, shared}}
    const auto e2 = p.entry("fields");
    const auto r2 = p.node(t_map, "");
    const auto mp = p.node(t_map, "p");
    const auto mq = p.node(t_map, "q");
    const auto u = p.node(t_number, "u");
    const auto v = p.node(t_number, "v");
    const auto shared = p.node(t_string, "s");
    p.root(e2, r2);
    p.child(r2, mp);
    p.sibling(mp, mq);
    p.child(mp, u);
    p.sibling(u, shared);
    p.child(mq, v);
    p.sibling(v, shared);
    p.table({e1, e2});
    auto f = load(p);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->entries.size(), 2u);
    ASSERT_NE(f->entries[0].root, nullptr);
    ASSERT_NE(f->entries[1].root, nullptr);
    const std::vector<std::uint8_t> arrays = {4, 0, 1, 5, 1, 7, 2, 0, 1, 9};
    EXPECT_EQ(round_trip(f->entries[0], arrays), arrays);
    const std::vector<std::uint8_t> fields = {1, 1, 2, 0, 'h', 'i', 1, 2, 1, 0, '!'};
    EXPECT_EQ(round_trip(f->entries[1], fields), fields);
}

// Level i is a map of two arrays whose element is level i + 1: 2^levels
// paths reach the last level. The walk checks each shared node once, so the
// file loads at once; without that it would not finish.
TEST(LoadPto, DeepSharedGraphIsCheckedOnce) {
    constexpr int levels = 31;  // nests 2 * 31 = 62 deep, within the limit
    pto_bytes p;
    const auto e = p.entry("dag");
    std::vector<std::size_t> level;
    for (int i = 0; i < levels; ++i) level.push_back(p.node(t_map, "l" + std::to_string(i)));
    const auto last = p.node(t_number, "n");
    p.root(e, level[0]);
    for (int i = 0; i < levels; ++i) {
        const auto a = p.node(t_array, "a");
        const auto b = p.node(t_array, "b");
        const std::size_t next = i + 1 < levels ? level[static_cast<std::size_t>(i) + 1] : last;
        p.child(level[static_cast<std::size_t>(i)], a);
        p.sibling(a, b);
        p.child(a, next);
        p.child(b, next);
    }
    p.table({e});
    auto f = load(p);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->entries[0].root, nullptr);
    // a: one element (a level-1 map of two empty arrays), b: empty.
    const std::vector<std::uint8_t> body = {4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(round_trip(f->entries[0], body), body);
}

// Shared fields of maps multiply without taking body bytes: level i is a
// map of two map fields that are both level i + 1, so one value would hold
// 2^levels maps. Past the bound the entry is refused (and loading it takes
// no such walk); a smaller graph of the same shape loads and decodes.
TEST(LoadPto, SharedMapFieldsAreBoundedByTheirWholeWalk) {
    const auto graph = [](int levels) {
        pto_bytes p;
        const auto e = p.entry("maps");
        std::vector<std::size_t> level;
        for (int i = 0; i <= levels; ++i) level.push_back(p.node(t_map, "l"));
        p.root(e, level[0]);
        for (std::size_t i = 0; i + 1 < level.size(); ++i) {
            // Two field nodes per level, each a map whose one field is the next level.
            const auto a = p.node(t_map, "a");
            const auto b = p.node(t_map, "b");
            p.child(level[i], a);
            p.sibling(a, b);
            p.child(a, level[i + 1]);
            p.child(b, level[i + 1]);
        }
        p.child(level.back(), p.node(t_number, "n"));
        p.table({e});
        return p;
    };
    const auto big = load(graph(30));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->entries[0].root, nullptr);
    const auto small = load(graph(3));
    ASSERT_NE(small, nullptr);
    ASSERT_NE(small->entries[0].root, nullptr);
    // 2^3 numbers, one byte pair each.
    std::vector<std::uint8_t> body;
    for (int k = 0; k < 8; ++k) body.insert(body.end(), {1, static_cast<std::uint8_t>(k)});
    EXPECT_EQ(round_trip(small->entries[0], body), body);
}

// A shared node checked once from a shallow place still counts its own
// depth when another entry reaches it from deep down; a failed entry does
// not spoil the node for the entries after it.
TEST(LoadPto, SharedNodeDepthCountsFromEachPlaceItIsReached) {
    pto_bytes p;
    // A chain of 10 arrays ending in a number.
    std::vector<std::size_t> chain;
    for (int i = 0; i < 10; ++i) chain.push_back(p.node(t_array, "c"));
    const auto num = p.node(t_number, "n");
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) p.child(chain[i], chain[i + 1]);
    p.child(chain.back(), num);
    const auto shallow = p.entry("shallow");
    p.root(shallow, chain[0]);
    // A chain of 60 arrays ending in the shared chain: 70 deep.
    const auto deep = p.entry("deep");
    auto prev = p.node(t_array, "d");
    p.root(deep, prev);
    for (int i = 0; i < 59; ++i) {
        const auto n = p.node(t_array, "d");
        p.child(prev, n);
        prev = n;
    }
    p.child(prev, chain[0]);
    const auto again = p.entry("again");
    p.root(again, chain[0]);
    p.table({shallow, deep, again});
    auto f = load(p);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->entries.size(), 3u);
    EXPECT_NE(f->entries[0].root, nullptr);
    EXPECT_EQ(f->entries[1].root, nullptr);
    EXPECT_NE(f->entries[2].root, nullptr);
}

}  // namespace
