// The world registry: ids, replacement, the command queue, deletion after
// the frame, walks while scripts change the registry, and script handles.
#include <gtest/gtest.h>

#include "game/python/handles.h"
#include "tests/game/world/world_fixture.h"

namespace vell_test {
namespace {

using gamengine::world::stuff;

// Most checks count texts in log_: the event and the object's id, followed for a command by the
// hash of its name. A count of 0 shows that something did not happen.
class Registry : public WorldTest {};

TEST_F(Registry, AutomaticIdsCountUpWrapAtAThousandAndTakeTheLowestFree) {
    EXPECT_EQ(make(0)->id(), 1);
    // An id of zero or below asks for an automatic one, so -5 gets 2.
    EXPECT_EQ(make(-5)->id(), 2);
    EXPECT_EQ(make(7)->id(), 7);
    EXPECT_EQ(group_->next_id(), 2) << "a caller's id leaves the search alone";
    for (int expected = 3; expected <= 999; ++expected) {
        // 7 is already taken by the caller's own choice, so the search steps over it and the
        // object after 6 gets 8.
        if (expected == 7) continue;
        ASSERT_EQ(make(0)->id(), expected);
    }
    // Ids 1..999 are all taken; two go away.
    group_->find_live(5)->release();
    group_->find_live(10)->release();
    // Release alone does not free an id; the garbage pass has to delete the objects first.
    group_->release_garbage();
    EXPECT_EQ(make(0)->id(), 5) << "1000 reached: the search starts again at 1";
    // With 5 taken again, 10 is the lowest gap. After it 1 to 999 are full once more, so the next
    // id is 1000.
    EXPECT_EQ(make(0)->id(), 10);
    EXPECT_EQ(make(0)->id(), 1000) << "no upper bound after the wrap";
}

TEST_F(Registry, ATakenIdReleasesTheOldObjectAndDropsItsCommands) {
    probe* old_one = make(5);
    group_->push_command(old_one, "set_pos", "X=1 Y=2");
    // The id passes to the new object while the old one still exists and waits on the release
    // list, where the queued command holds it until the frame.
    probe* new_one = make(5, "X=40");
    EXPECT_EQ(log_.count("release 5"), 1) << "the old object is told at once";
    EXPECT_EQ(group_->find_live(5), new_one);
    EXPECT_EQ(group_->release_list_size(), 1u);
    frame();
    EXPECT_EQ(log_.count("command 5 " + std::to_string(hash_string("set_pos"))), 0);
    EXPECT_EQ(log_.count("delete 5"), 1) << "deleted in the frame that dropped its command";
    EXPECT_EQ(group_->release_list_size(), 0u);
    // x is 40 from its own argument, not 1 from the queued command: a command belongs to the
    // object it was pushed for, not to whoever has the id later.
    EXPECT_EQ(new_one->x, 40);
    EXPECT_EQ(group_->size(), 1u);
}

TEST_F(Registry, CommandsQueuedWhileTheQueueRunsWaitForTheNextFrame) {
    probe* a = make(1);
    // Reacts to "first" alone. Queueing again on each command would keep the queue from running
    // empty.
    a->on_cmd = [&](probe& self, int hash) {
        if (hash == hash_string("first")) group_->push_command(&self, "from_command", "");
    };
    // x serves as a flag, so that the update queues one command and not one per frame.
    a->on_update = [&](probe& self) {
        if (self.x == 0) group_->push_command(&self, "from_update", "");
        self.x = 1;
    };
    group_->push_command(a, "first", "");
    frame();
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("first"))), 1);
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("from_update"))), 0);
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("from_command"))), 0);
    // Both late commands are still waiting: one was pushed while the queue ran, the other in the
    // update of the same frame.
    EXPECT_EQ(group_->pending_commands(), 2u);
    frame();
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("from_update"))), 1);
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("from_command"))), 1);
    // The object's own count of queued commands has to return to 0, because a released object is
    // kept while it is above that.
    EXPECT_EQ(a->_command_amount, 0);
}

TEST_F(Registry, ReleasedObjectStaysUntilItsQueuedCommandsAreDropped) {
    probe* a = make(3);
    group_->push_command(a, "", "");  // the empty name releases
    group_->push_command(a, "set_pos", "X=9");
    group_->execute_stuff_command();
    EXPECT_TRUE(a->released());
    EXPECT_EQ(a->_command_amount, 0) << "the second record was dropped, not run";
    EXPECT_EQ(a->x, 0);

    probe* b = make(4);
    // Two commands are queued before the release, so the object has to outlast the garbage pass
    // below.
    group_->push_command(b, "set_pos", "X=1");
    group_->push_command(b, "set_pos", "X=2");
    b->release();
    EXPECT_EQ(group_->find_live(4), nullptr);
    EXPECT_EQ(group_->find(4), b) << "attribute reads still reach it";
    // Deletes object 3, whose count is back to 0, and keeps object 4, whose count is still 2.
    group_->release_garbage();
    EXPECT_EQ(log_.count("delete 4"), 0) << "two commands still name it";
    EXPECT_EQ(log_.count("delete 3"), 1);
    frame();
    EXPECT_EQ(log_.count("delete 4"), 1);
    EXPECT_EQ(log_.count("update 4"), 0) << "a released object gets no update";
}

TEST_F(Registry, FailedInitLeavesNoEntryAndNoDestructionReport) {
    ::testing::internal::CaptureStdout();
    // The third argument makes init fail. The object must then be deleted, with its id and its
    // script handle given back.
    EXPECT_EQ(make(4, "", -1), nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(group_->size(), 0u);
    EXPECT_EQ(log_.count("delete 4"), 1);
    EXPECT_EQ(out.find("stuff.cpp"), std::string::npos) << out;
    EXPECT_EQ(gamepy::engine_handles().size(), 0u);
}

TEST_F(Registry, UpdateWalkIsStableWhileUpdatesAddReplaceAndReleaseObjects) {
    probe* first = make(1);
    make(2);
    probe* third = make(3);
    first->on_update = [&](probe& self) {
        // Later updates return at once; otherwise the second walk would add another 200 objects
        // and spoil the final count.
        if (self.x != 0) return;
        self.x = 1;
        for (int i = 0; i < 200; ++i) make(0);  // grows the registry under the walk
        third->release();
        make(2);                   // replaces the object the walk meets next
        group_->release_garbage();  // refused under a walk
        // A nested call must not start a second round of updates, which is why "update 1" is still
        // counted once.
        group_->execute_stuff_command();
    };
    group_->execute_stuff_command();
    EXPECT_EQ(log_.count("update 1"), 1);
    EXPECT_EQ(log_.count("update 2"), 0) << "the replaced object is skipped, the new one waits";
    EXPECT_EQ(log_.count("update 3"), 0) << "released earlier in the walk";
    EXPECT_EQ(log_.count("update 4"), 0) << "added during the walk";
    EXPECT_EQ(log_.count("delete 2") + log_.count("delete 3"), 0) << "nothing is deleted under a walk";
    group_->release_garbage();
    EXPECT_EQ(log_.count("delete 2"), 1);
    EXPECT_EQ(log_.count("delete 3"), 1);
    // Emptied so that the next line counts the second walk alone: 1 + 1 + 200 = 202.
    log_.events.clear();
    group_->execute_stuff_command();
    EXPECT_EQ(log_.events.size(), 202u) << "every live object once: 1, the new 2 and the 200";
}

TEST_F(Registry, DeletionWaitsForTheDrawOrderAndTheDeferredList) {
    probe* drawn = make(1);
    probe* deferred = make(2);
    // Set by hand to what a built draw order leaves on an object; while it is not 0, the garbage
    // pass skips the object.
    drawn->m_inDraw = 1;
    drawn->release();
    // The object stays live until release_deferred() runs, so the garbage pass in between must not
    // touch it.
    group_->defer_release(deferred);
    group_->release_garbage();
    EXPECT_EQ(log_.count("delete 1"), 0);
    EXPECT_FALSE(deferred->released());
    drawn->m_inDraw = 0;
    group_->release_deferred();
    EXPECT_EQ(log_.count("release 2"), 1);
    group_->release_garbage();
    EXPECT_EQ(log_.count("delete 1"), 1);
    EXPECT_EQ(log_.count("delete 2"), 1);
}

TEST_F(Registry, DestructionReleasesAndDeletesEverythingWithoutReports) {
    probe* a = make(1);
    make(2);
    group_->push_command(a, "set_pos", "X=1");
    // Releases the first object with id 2, so two objects of that id are deleted below, one from
    // the release list and one still live.
    make(2);  // one object waits on the release list
    ::testing::internal::CaptureStdout();
    delete group_;
    // Leaves no dangling pointer to the deleted group in the fixture.
    group_ = nullptr;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log_.count("release 1"), 1);
    EXPECT_EQ(log_.count("delete 1"), 1);
    EXPECT_EQ(log_.count("delete 2"), 2);
    EXPECT_EQ(log_.count("command 1 " + std::to_string(hash_string("set_pos"))), 0);
    EXPECT_EQ(out.find("err:"), std::string::npos) << out;
}

TEST_F(Registry, DestructorChecksReportEachBrokenRule) {
    ::testing::internal::CaptureStdout();
    // Made outside the group, with the fields set by hand to break three rules at once: a group is
    // still set, there was no release, and it is still marked as drawn. Each gives a report of its
    // own, the third with id 17 and the value 2.
    auto* p = new probe(nullptr);
    p->_id = 17;
    p->_group = group_;
    p->m_inDraw = 2;
    delete p;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("world\\stuff.cpp(47):_group == 0 err:  [code] 0"), std::string::npos) << out;
    EXPECT_NE(out.find("world\\stuff.cpp(48):_release_flag err:  [code] 0"), std::string::npos) << out;
    EXPECT_NE(out.find("world\\stuff.cpp(51):!m_inDraw err: 17 [code] 2"), std::string::npos) << out;
}

TEST_F(Registry, CommandCountOutOfRangeIsReportedAndStillQueued) {
    probe* a = make(1);
    // One past the accepted range of 0 to 9999.
    a->_command_amount = 10000;
    ::testing::internal::CaptureStdout();
    group_->push_command(a, "set_pos", "X=5");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("world\\group.cpp(164):obj->_command_amount >= 0 && obj->_command_amount < 10000"),
              std::string::npos)
        << out;
    // Put back to the one command really queued, so that the count returns to 0 when the frame
    // runs it.
    a->_command_amount = 1;
    frame();
    EXPECT_EQ(a->x, 5);
}

TEST_F(Registry, ScriptHandlesNameLiveObjectsOnly) {
    probe* a = make(1);
    const std::int64_t h = a->handle();
    ASSERT_NE(h, 0);
    EXPECT_EQ(group_->find_live_handle(h), a);
    EXPECT_EQ(a->get_attr(0).as_int(), 1);
    EXPECT_EQ(a->get_attr(1).type, var::type_none);
    // Zero, the next number, one flipped high bit and the negated value: near misses of a real
    // handle, none of which may find the object.
    const std::int64_t forged[] = {0, h + 1, h ^ (std::int64_t{1} << 32), -h};
    for (const std::int64_t f : forged) EXPECT_EQ(group_->find_live_handle(f), nullptr) << f;
    // The handle is valid and names the same object, so its kind alone has to rule it out.
    const std::int64_t other = gamepy::engine_handles().add(a, gamepy::object_kind::widget);
    EXPECT_EQ(group_->find_live_handle(other), nullptr) << "a handle of another kind";
    gamepy::engine_handles().remove(other);
    // Checked twice on purpose: a released object is refused while it still exists, and after the
    // garbage pass its handle is gone as well.
    a->release();
    EXPECT_EQ(group_->find_live_handle(h), nullptr) << "released";
    group_->release_garbage();
    EXPECT_FALSE(gamepy::engine_handles().live(h)) << "deleted";
    EXPECT_EQ(group_->find_live_handle(h), nullptr);
    EXPECT_NE(make(0)->handle(), h) << "a reused slot gives a new handle";
}

}  // namespace
}  // namespace vell_test
