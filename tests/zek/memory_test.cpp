/*
 * Checks the memory pools: memory_fix hands out nodes of one size, memory_large keeps freed heap
 * blocks for reuse, and memory_dynamic chooses between them by request size. Two pairs of counters
 * tie the tests together: sys_num and sys_space follow blocks taken from the heap, user_num and
 * user_space follow what is lent to callers. The fixed and large pools need the size again on
 * free, while memory_dynamic takes the pointer alone. Wrong use is reported through check lines on
 * the assert log, which the tests capture and compare.
 */
#include "engine/zek/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using zek::memory_dynamic;
using zek::memory_fix;
using zek::memory_large;

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % zek::memory_alignment == 0; }

// Bytes a fixed pool adds to each heap block besides its nodes; they count in sys_space.
constexpr std::int64_t k_trailer = sizeof(memory_fix::trailer);

struct Counters {
    std::int64_t sys_num, sys_space, user_num, user_space;
    bool operator==(const Counters&) const = default;
};
// Takes the base class, so the same snapshot works for the fixed and the large pool.
Counters counters(const zek::memory& m) { return {m.sys_num(), m.sys_space(), m.user_num(), m.user_space()}; }
// Lets gtest print the four numbers when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Counters& c) {
    return o << "{" << c.sys_num << "," << c.sys_space << "," << c.user_num << "," << c.user_space << "}";
}

// Node sizes are rounded up to a multiple of 16: 17 becomes 32 and 100 becomes 112. Without the
// rounding, the second node of a block would already be misaligned.
TEST(MemoryFix, NodeSizesKeepSixteenByteAlignment) {
    const struct {
        size_t requested, node;
    } cases[] = {{1, 16}, {6, 16}, {8, 16}, {16, 16}, {17, 32}, {64, 64}, {100, 112}, {1024, 1024}};
    for (const auto& c : cases) {
        memory_fix pool(c.requested);
        EXPECT_EQ(pool.node_size(), c.node) << c.requested;
        std::vector<void*> nodes;
        // Forty nodes are more than a first block of 32 holds, so alignment is also checked in a
        // second block.
        for (int i = 0; i < 40; ++i) {
            void* p = pool.alloc(c.requested);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p)) << c.requested;
            // Each node is filled with its own index and read back after all are handed out, so
            // two nodes that overlap show up as a wrong byte.
            std::memset(p, i, c.requested);
            nodes.push_back(p);
        }
        for (int i = 0; i < 40; ++i) {
            const auto* b = static_cast<const unsigned char*>(nodes[static_cast<size_t>(i)]);
            for (size_t k = 0; k < c.requested; ++k) ASSERT_EQ(b[k], i) << "node " << i << " overwritten";
        }
        for (void* p : nodes) pool.free(p, c.requested);
    }
}

TEST(MemoryFix, CountersFollowBlockGrowth) {
    memory_fix pool(64);
    EXPECT_STREQ(pool.name(), "memory_fix_64");
    std::vector<void*> nodes;
    // Blocks double in node count: 32, 64, 128. The pool therefore grows at the 33rd and the 97th
    // node (32 + 64 = 96), and the steps below stand on both sides of those edges.
    const std::int64_t first = 32 * 64 + k_trailer;
    const std::int64_t second = 64 * 64 + k_trailer;
    const std::int64_t third = 128 * 64 + k_trailer;
    const struct {
        int total_lent;
        Counters expected;
    } steps[] = {
        {1, {1, first, 1, 64}},
        {32, {1, first, 32, 32 * 64}},
        {33, {2, first + second, 33, 33 * 64}},
        {96, {2, first + second, 96, 96 * 64}},
        {97, {3, first + second + third, 97, 97 * 64}},
    };
    // The vector carries over between steps, so each step allocates just the nodes missing up to
    // its total.
    for (const auto& s : steps) {
        while (static_cast<int>(nodes.size()) < s.total_lent) nodes.push_back(pool.alloc(64));
        EXPECT_EQ(counters(pool), s.expected) << "after " << s.total_lent;
    }
    // A freed node is the next one handed out.
    void* last = nodes.back();
    pool.free(last, 64);
    EXPECT_EQ(pool.alloc(64), last);
    // The node freed and taken again is in the vector once, so this loop frees each node once. The
    // three blocks stay with the pool: only the user counters return to zero.
    for (void* p : nodes) pool.free(p, 64);
    EXPECT_EQ(counters(pool), (Counters{3, first + second + third, 0, 0}));
}

// A zero size is reported but still served: the pool is usable and alloc(0) gives a real node. A
// request above the node size is refused with null, and its check line ends with the size asked
// for. Freeing null writes no line and leaves the counter alone.
TEST(MemoryFix, BadSizesWriteCheckLines) {
    zek::log_capture cap(zek::log_assert());
    {
        memory_fix zero(0);
        void* p = zero.alloc(0);
        EXPECT_NE(p, nullptr);
        zero.free(p, 0);
    }
    memory_fix pool(64);
    EXPECT_EQ(pool.alloc(65), nullptr);
    EXPECT_EQ(pool.user_num(), 0);
    pool.free(nullptr, 64);
    EXPECT_EQ(pool.user_num(), 0);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "memory\\memory(84) zek::memory_fix::memory_fix size > 0 \n",
                               "memory\\memory(101) zek::memory_fix::alloc size > 0 \n",
                               "memory\\memory(102) zek::memory_fix::alloc size <= m_size 65\n",
                           }));
}

// On free the pool compares sys_space with its limit. Block a is kept because 90000 is below
// 100000. With c the total is 110000, so c goes back to the heap; that leaves 90000, and b is kept
// again. A limit of 0 keeps nothing.
TEST(MemoryLarge, ReuseFollowsTheLimit) {
    {
        memory_large pool(100000);
        void* a = pool.alloc(90000);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(aligned(a));
        EXPECT_EQ(counters(pool), (Counters{1, 90000, 1, 90000}));
        pool.free(a, 90000);
        EXPECT_EQ(counters(pool), (Counters{1, 90000, 0, 0}));
        EXPECT_EQ(pool.free_blocks(), 1u);
        void* b = pool.alloc(50000);
        EXPECT_EQ(b, a);  // no heap call: the kept block comes back whole
        // sys_space counts the whole block of 90000, user_space the 50000 asked for. The later
        // free must pass 50000 for the user counter to return to zero.
        EXPECT_EQ(counters(pool), (Counters{1, 90000, 1, 50000}));
        // At or above the limit a freed block goes back to the heap.
        void* c = pool.alloc(20000);
        EXPECT_EQ(counters(pool), (Counters{2, 110000, 2, 70000}));
        pool.free(c, 20000);
        EXPECT_EQ(counters(pool), (Counters{1, 90000, 1, 50000}));
        pool.free(b, 50000);
        EXPECT_EQ(pool.free_blocks(), 1u);
    }
    {
        memory_large pool(0);
        void* a = pool.alloc(4096);
        pool.free(a, 4096);
        EXPECT_EQ(counters(pool), (Counters{0, 0, 0, 0}));
        EXPECT_EQ(pool.free_blocks(), 0u);
    }
}

TEST(MemoryLarge, BestFitPicksTheSmallestBlockThatHolds) {
    // The limit is far above the 900 bytes used, so all three blocks are kept and can compete for
    // the requests.
    memory_large pool(1 << 20);
    void* b300 = pool.alloc(300);
    void* b200 = pool.alloc(200);
    void* b400 = pool.alloc(400);
    pool.free(b300, 300);
    pool.free(b200, 200);
    pool.free(b400, 400);
    // For 250 the block of 200 is too small and 400 is larger than needed, so 300 is taken. An
    // exact fit counts as holding: 400 takes 400.
    const struct {
        size_t request;
        void* expected;
    } picks[] = {{250, b300}, {150, b200}, {400, b400}};
    for (const auto& p : picks) EXPECT_EQ(pool.alloc(p.request), p.expected) << p.request;
    EXPECT_EQ(pool.sys_num(), 3);
    void* fresh = pool.alloc(10);  // nothing free left
    EXPECT_EQ(pool.sys_num(), 4);
    pool.free(fresh, 10);
    // The sizes passed here are those of the latest requests, not of the blocks: 250 for the block
    // of 300.
    pool.free(b300, 250);
    pool.free(b200, 150);
    pool.free(b400, 400);
}

// Kept blocks of sizes on both sides of the word and list boundaries: each
// request takes the smallest that holds it, equal sizes one after another,
// and blocks still kept when the pool goes are freed (the leak check sees).
TEST(MemoryLarge, BestFitAcrossSizeClasses) {
    memory_large pool(1 << 24);
    const size_t sizes[] = {63, 64, 65, 127, 128, 4095, 4096, 5000, 5000, 70000, 1};
    std::map<size_t, std::vector<void*>> by_size;
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t n : sizes) blocks.emplace_back(pool.alloc(n), n);
    for (auto& [p, n] : blocks) {
        by_size[n].push_back(p);
        pool.free(p, n);
    }
    EXPECT_EQ(pool.free_blocks(), std::size(sizes));
    // The order matters, since each pick removes a block. The first request for 64 takes the 64
    // block, the second has to move up to 65. 66 takes 127, so 100 gets 128; 129 takes 4095, so
    // 4095 gets 4096. The block of 1 serves no request but the last.
    const struct {
        size_t request;
        size_t expected_size;
    } picks[] = {{2, 63}, {64, 64}, {64, 65}, {66, 127}, {100, 128}, {129, 4095},
                 {4095, 4096}, {4097, 5000}, {4097, 5000}, {5001, 70000}, {1, 1}};
    for (const auto& pk : picks) {
        void* got = pool.alloc(pk.request);
        // The two blocks of 5000 are interchangeable, so either address is accepted. Erasing the
        // one found means the second request must return the other.
        auto& candidates = by_size[pk.expected_size];
        const auto it = std::find(candidates.begin(), candidates.end(), got);
        ASSERT_NE(it, candidates.end()) << pk.request << " should take a block of " << pk.expected_size;
        candidates.erase(it);
    }
    EXPECT_EQ(pool.free_blocks(), 0u);
    EXPECT_EQ(pool.sys_num(), int64_t(std::size(sizes)));
    void* fresh = pool.alloc(10);  // nothing kept: a heap block
    EXPECT_EQ(pool.sys_num(), int64_t(std::size(sizes)) + 1);
    pool.free(fresh, 10);
    for (auto& [p, n] : blocks) pool.free(p, n);  // kept when the pool is destroyed
}

// The zero request is reported but gets a block. A free with too large a size is reported and the
// block still goes back, as the zero sys_num shows. A pointer the pool did not hand out is
// reported and changes no counter; it must not reach the heap, since it points to a local
// variable.
TEST(MemoryLarge, BadUseWritesCheckLines) {
    zek::log_capture cap(zek::log_assert());
    memory_large pool(0);
    void* a = pool.alloc(0);
    ASSERT_NE(a, nullptr);
    pool.free(a, 0);
    void* b = pool.alloc(100);
    pool.free(b, 200);  // more than the block holds
    int not_ours = 0;
    pool.free(&not_ours, 4);
    EXPECT_EQ(pool.sys_num(), 0);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "memory\\memory(30) zek::memory_large::alloc size > 0 \n",
                               "memory\\memory(55) zek::memory_large::free sz >= size \n",
                               "memory\\memory(54) zek::memory_large::free m_sizes.find(p) != m_sizes.end() \n",
                           }));
}

// The header is stored with the request, so the pool is chosen by request plus header: up to 64
// goes to pool 1, up to 128 to pool 2, then 256, 512 and 1024, and anything larger to pool 0. For
// example, 64 - h just fills a 64-byte node, while one byte more moves to pool 2.
TEST(MemoryDynamic, RequestSizePicksThePool) {
    const size_t h = memory_dynamic::header_size;
    const struct {
        size_t request;
        int pool;
    } cases[] = {
        {1, 1},        {64 - h, 1},    {65 - h, 2},     {128 - h, 2},  {129 - h, 3}, {256 - h, 3},
        {512 - h, 4},  {513 - h, 5},   {1024 - h, 5},   {1025 - h, 0}, {100000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(memory_dynamic::pool_index_for(c.request), c.pool);
        // A new pool per case, so exactly one of the inner pools may show a lent block.
        memory_dynamic pool;
        void* p = pool.alloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned(p));
        // Writes the full request before the free, which has only the pointer to find the right
        // pool by; a block too short for its request could damage a neighbour.
        std::memset(p, 0xAB, c.request);
        for (int i = 0; i < memory_dynamic::pool_count; ++i)
            EXPECT_EQ(pool.pool(i).user_num(), i == c.pool ? 1 : 0) << "pool " << i;
        EXPECT_EQ(pool.user_num(), 1);
        pool.free(p);
        EXPECT_EQ(pool.user_num(), 0);
        EXPECT_EQ(pool.user_space(), 0);
    }
    memory_dynamic pool;
    // Adding the header to a size this close to SIZE_MAX would wrap round to a small number. The
    // request has to fail with null and leave the counter at zero.
    EXPECT_EQ(pool.alloc(SIZE_MAX - 4), nullptr);
    EXPECT_EQ(pool.user_num(), 0);
}

// Sizes up to 3000 use the fixed pools and the large one together, and the fixed seed makes a
// failing run repeatable. About a third of the rounds free a random block, so freed memory is
// reused while others are still held.
TEST(MemoryDynamic, ManyMixedBlocksKeepTheirBytes) {
    memory_dynamic pool(1 << 16);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size_of(1, 3000);
    struct held {
        unsigned char* p;
        size_t size;
        unsigned char tag;
    };
    std::vector<held> live;
    for (int round = 0; round < 4000; ++round) {
        if (!live.empty() && rng() % 3 == 0) {
            const size_t i = rng() % live.size();
            // The bytes are checked before the free, because afterwards the pool may use or hand
            // out that memory again.
            for (size_t k = 0; k < live[i].size; ++k) ASSERT_EQ(live[i].p[k], live[i].tag);
            pool.free(live[i].p);
            // Fills the gap with the last entry instead of shifting the rest; the order of live
            // blocks does not matter.
            live[i] = live.back();
            live.pop_back();
        } else {
            const size_t n = static_cast<size_t>(size_of(rng));
            auto* p = static_cast<unsigned char*>(pool.alloc(n));
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(aligned(p));
            // The tag is the round number modulo 256, so blocks made close together carry
            // different bytes.
            const auto tag = static_cast<unsigned char>(round);
            std::memset(p, tag, n);
            live.push_back({p, n, tag});
        }
    }
    EXPECT_EQ(pool.user_num(), static_cast<std::int64_t>(live.size()));
    for (auto& h : live) pool.free(h.p);
    EXPECT_EQ(pool.user_num(), 0);
    EXPECT_EQ(pool.user_space(), 0);
}

// A leak report without leaks returns 0 and prints nothing, not even a sum. With leaks, the large
// pool is listed before the fixed ones, then come the sum and the table of source lines, empty
// here.
TEST(MemoryDynamic, ReportsAndLeakReports) {
    memory_dynamic pool;
    EXPECT_STREQ(pool.name(), "memory_large");
    zek::stream out;
    pool.report(out);
    EXPECT_EQ(out.str(), "sys_num 0 sys_space 0 user_num 0 user_space 0\n");
    out.clear();
    EXPECT_EQ(pool.report_leak(out), 0);
    EXPECT_EQ(out.str(), "");

    // One 100-byte block left on purpose: it lives in the 128-byte pool.
    void* leak = pool.alloc(100);
    out.clear();
    pool.report(out);
    // The sums cover the whole 32-node block: 32 * 128 = 4096 bytes plus the trailer. user_space
    // shows the node size 128, not the 100 bytes asked for.
    EXPECT_EQ(out.str(), "sys_num 1 sys_space " + std::to_string(32 * 128 + k_trailer) + " user_num 1 user_space 128\n");
    out.clear();
    EXPECT_EQ(pool.report_leak(out), 1);
    EXPECT_EQ(out.str(),
              "zek::memory::report_leak memory_fix_128 detect memory leak \n"
              "zek::memory_dynamic::report_leak sum = 1\n"
              "zek::file_line_imp::report_fileline  size = 0\n");

    // A second leak in the large pool counts too.
    void* big = pool.alloc(5000);
    out.clear();
    EXPECT_EQ(pool.report_leak(out), 2);
    EXPECT_EQ(out.str(),
              "zek::memory::report_leak memory_large detect memory leak \n"
              "zek::memory::report_leak memory_fix_128 detect memory leak \n"
              "zek::memory_dynamic::report_leak sum = 2\n"
              "zek::file_line_imp::report_fileline  size = 0\n");
    pool.free(big);
    pool.free(leak);
    out.clear();
    EXPECT_EQ(pool.report_leak(out), 0);
    EXPECT_EQ(out.str(), "");
}

// A request of 4000 is past the fixed pools and lands in pool 0. Under limit 0 its block goes back
// to the heap on free. After set_limit the next one is kept, and the request for 3000 gets that
// same address.
TEST(MemoryDynamic, LimitReachesTheLargePool) {
    memory_dynamic pool(0);
    void* a = pool.alloc(4000);
    pool.free(a);
    EXPECT_EQ(pool.pool(0).sys_num(), 0);
    pool.set_limit(1 << 20);
    a = pool.alloc(4000);
    pool.free(a);
    EXPECT_EQ(pool.pool(0).sys_num(), 1);
    EXPECT_EQ(pool.alloc(3000), a);
    pool.free(a);
}

// Kinds 1 and 2 report the same name, so the loop cannot tell them apart; the cast at the end
// shows that kind 2 is a memory_dynamic. Unknown kinds, negative ones included, give null.
TEST(MemoryFactory, KindsMakeTheirPools) {
    const struct {
        int kind;
        const char* name;  // null: no pool
    } cases[] = {{0, "memory_fix_48"}, {1, "memory_large"}, {2, "memory_large"}, {3, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        zek::memory* m = zek::create_memory(c.kind, 48);
        if (!c.name) {
            EXPECT_EQ(m, nullptr) << c.kind;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.kind;
        EXPECT_STREQ(m->name(), c.name);
        void* p = m->alloc(48);
        EXPECT_TRUE(aligned(p));
        m->free(p, 48);
        EXPECT_EQ(m->user_num(), 0);
        zek::destroy_memory(m);
    }
    // The temporary unique_ptr lives to the end of the full expression, so the pool still exists
    // while the cast result is compared, and is deleted afterwards.
    EXPECT_NE(dynamic_cast<memory_dynamic*>(std::unique_ptr<zek::memory>(zek::create_memory(2, 0)).get()), nullptr);
}

}  // namespace
