/*
 * Counts constructor and destructor calls to show that the pool adds blocks of growing size,
 * refuses to take back what is not a live object of its own, and destroys what is still live when
 * it goes.
 */
#include "engine/zek/file/object_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct counted {
    explicit counted(int* alive) : alive_(alive) { ++*alive_; }
    ~counted() { --*alive_; }
    int* alive_;
    char payload[40];
};

TEST(ObjectPool, BlocksDoubleFromThirtyTwo) {
    int alive = 0;
    zek::object_pool<counted> pool;
    std::vector<counted*> objs;
    // Blocks hold 32, 64 and 128 slots: totals 32 and 96 fill the first one and the first two, 33
    // and 97 open the next.
    const struct {
        int total;
        uint32_t blocks;
    } steps[] = {{1, 1}, {32, 1}, {33, 2}, {96, 2}, {97, 3}};
    for (auto s : steps) {
        while (static_cast<int>(objs.size()) < s.total) objs.push_back(pool.make(&alive));
        EXPECT_EQ(pool.alloctime(), s.blocks) << s.total;
    }
    EXPECT_GE(pool.allocsize(), (32u + 64u + 128u) * sizeof(counted));
    EXPECT_EQ(alive, 97);
}

TEST(ObjectPool, RecycleReusesAndRefusesStrangers) {
    int alive = 0;
    zek::object_pool<counted> pool, other;
    counted* a = pool.make(&alive);
    counted* b = other.make(&alive);
    EXPECT_FALSE(pool.recycle(b));
    EXPECT_TRUE(pool.recycle(a));
    EXPECT_FALSE(pool.recycle(a));  // already back
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(pool.make(&alive), a);  // the freed slot comes back first
    EXPECT_EQ(pool.live(), 1u);
}

TEST(ObjectPool, DestroyingThePoolDestroysLiveObjects) {
    int alive = 0;
    {
        zek::object_pool<counted> pool;
        for (int i = 0; i < 40; ++i) pool.make(&alive);
        // The recycled object was destroyed already; destroying it again with the pool would take
        // the count to -1.
        pool.recycle(pool.make(&alive));
        EXPECT_EQ(alive, 40);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
