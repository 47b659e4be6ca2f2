// The registry of live engine objects behind script handles.
#include <gtest/gtest.h>

#include "game/python/handles.h"

namespace {

using gamepy::handle;
using gamepy::handle_registry;
using gamepy::object_kind;

TEST(Handles, LiveObjectsAreFoundOnlyUnderTheirOwnKind) {
    handle_registry r;
    int a = 1, b = 2;
    const handle ha = r.add(&a, object_kind::widget);
    const handle hb = r.add(&b, object_kind::root_panel);
    EXPECT_NE(ha, 0);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(r.find_as<int>(ha, object_kind::widget), &a);
    EXPECT_EQ(r.find_as<int>(hb, object_kind::root_panel), &b);
    EXPECT_EQ(r.find(ha, object_kind::root_panel), nullptr);
    EXPECT_EQ(r.find(ha, object_kind::none), nullptr);
    EXPECT_EQ(r.size(), 2u);
    // Nothing to register gives no handle.
    EXPECT_EQ(r.add(nullptr, object_kind::widget), 0);
    EXPECT_EQ(r.add(&a, object_kind::none), 0);
}

TEST(Handles, StaleAndForgedHandlesFindNothing) {
    handle_registry r;
    int a = 1, b = 2;
    const handle ha = r.add(&a, object_kind::widget);
    ASSERT_TRUE(r.remove(ha));
    EXPECT_FALSE(r.remove(ha));
    // The freed slot is reused, but the old handle stays stale.
    const handle hb = r.add(&b, object_kind::widget);
    EXPECT_NE(hb, ha);
    EXPECT_EQ(r.find(ha, object_kind::widget), nullptr);
    EXPECT_EQ(r.find(hb, object_kind::widget), &b);
    const std::uint64_t index_bits = static_cast<std::uint64_t>(hb) & 0xFFFFFFFFu;
    const std::uint64_t generation = static_cast<std::uint64_t>(hb) >> 32;
    const handle forged[] = {
        0,
        -1,
        static_cast<handle>(index_bits),                                // generation 0
        static_cast<handle>(((generation + 1) << 32) | index_bits),      // a future generation
        static_cast<handle>((generation << 32) | (index_bits + 1)),      // a slot never used
        static_cast<handle>((generation << 32) | 0xFFFFFFFFu),           // far out of range
        static_cast<handle>(reinterpret_cast<std::uintptr_t>(&b)),       // the address itself
    };
    for (handle h : forged) {
        EXPECT_EQ(r.find(h, object_kind::widget), nullptr) << h;
        EXPECT_FALSE(r.live(h)) << h;
        EXPECT_FALSE(r.remove(h)) << h;
    }
    EXPECT_EQ(r.size(), 1u);
}

TEST(Handles, ClearMakesEveryHandleStale) {
    handle_registry r;
    int objects[5] = {};
    std::vector<handle> given;
    for (int& o : objects) given.push_back(r.add(&o, object_kind::world_object));
    r.remove(given[2]);
    r.clear();
    EXPECT_EQ(r.size(), 0u);
    for (handle h : given) EXPECT_FALSE(r.live(h));
    // New handles after the clear never equal the old ones.
    for (int& o : objects) {
        const handle h = r.add(&o, object_kind::world_object);
        for (handle old : given) EXPECT_NE(h, old);
    }
    EXPECT_EQ(r.size(), 5u);
}

}  // namespace
