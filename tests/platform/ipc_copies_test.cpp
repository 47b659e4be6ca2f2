// Shared memory and the message channel between running copies, inside this
// test program's private runtime folder.
#include "platform/ipc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

TEST(SharedMemory, NamedMappingIsSharedOnceAndRemovedByItsMaker) {
    platform::SharedMemory maker;
    ASSERT_TRUE(maker.create("vell2_7", 12));
    // The text is 11 characters, so 12 bytes take its closing NUL along and fill the mapping
    // exactly. The reader's string comparison below depends on that NUL.
    std::memcpy(maker.data(), "shape\\a.spt", 12);

    platform::SharedMemory again;
    EXPECT_FALSE(again.create("vell2_7", 12)) << "a name in use is never shared with a second maker";

    platform::SharedMemory reader;
    // The 64 is an upper bound, not a request: size() reports the 12 bytes the maker asked for. A
    // bound of 11 fails further down because 12 is more than 11.
    ASSERT_TRUE(reader.open_read("vell2_7", 64));
    EXPECT_EQ(reader.size(), 12u);
    EXPECT_STREQ(static_cast<const char*>(reader.data()), "shape\\a.spt");
    platform::SharedMemory small;
    EXPECT_FALSE(small.open_read("vell2_7", 11)) << "larger than the reader's bound";
    reader.close();

    // The maker's close takes the name away, so the reader, closed just before, cannot open it
    // again. The name is then free for a second maker, even with another size.
    maker.close();
    EXPECT_FALSE(reader.open_read("vell2_7", 64)) << "gone with its maker's handle";
    EXPECT_TRUE(again.create("vell2_7", 4));
}

TEST(SharedMemory, RefusesBadNamesAndSizes) {
    platform::SharedMemory m;
    for (const char* name : {"", "../vell1_1", "vell/1", ".hidden", "a b"}) EXPECT_FALSE(m.create(name, 8)) << name;
    EXPECT_FALSE(m.create("vell1_1", 0));
    // One byte past 1 MiB: 1048576 + 1 = 1048577 is refused, as is zero above.
    EXPECT_FALSE(m.create("vell1_1", (std::size_t(1) << 20) + 1));
    EXPECT_FALSE(m.open_read("vell_none", 64));
}

TEST(CopyChannel, DeliversWithTheSendersSlotAndRefusesWithoutAListener) {
    platform::CopyChannel one, two;
    ASSERT_TRUE(one.open(1));
    ASSERT_TRUE(two.open(2));
    // The call passes no sender; receive reports slot 2, the one this channel opened. The last
    // value needs more than 32 bits, so a cut to 32 would show in the comparison.
    ASSERT_TRUE(two.post(1, 0x7F2, 2, 0x1234567890LL));
    platform::CopyMessage m;
    ASSERT_TRUE(one.receive(&m, 2000));
    EXPECT_EQ(m.sender, 2);
    EXPECT_EQ(m.msg, 0x7F2u);
    EXPECT_EQ(m.wparam, 2u);
    EXPECT_EQ(m.lparam, 0x1234567890LL);
    // A timeout of 0 polls. The one message has been taken, so nothing is left.
    EXPECT_FALSE(one.receive(&m, 0));

    EXPECT_FALSE(two.post(3, 0x7F2, 2, 1)) << "nobody listens as copy 3";
    EXPECT_FALSE(two.post(0, 0x7F2, 2, 1));
    EXPECT_FALSE(two.post(100, 0x7F2, 2, 1));
    EXPECT_FALSE(one.open(0));
    EXPECT_FALSE(one.open(100));
}

// A datagram from a socket that is no copy's (unbound, or bound elsewhere)
// or that is not a whole message never comes out of receive.
TEST(CopyChannel, DropsDatagramsFromOutsideTheSlotsAndMalformedOnes) {
    platform::CopyChannel one, two;
    ASSERT_TRUE(one.open(1));
    ASSERT_TRUE(two.open(2));
    const std::string target = platform::runtime_dir() + "/copy_1.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
    // Nine bytes are given and the language zeroes the other fifteen, making 24.
    unsigned char frame[24] = {'V', 'C', 'M', '1', 0xF2, 0x07, 0, 0, 2};

    const int loose = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(loose, 0);
    // A result of 24 means the datagram was accepted for delivery, so the refusal has to come from
    // receive, not from a failed send.
    EXPECT_EQ(sendto(loose, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 24);
    // Bound, but under a name that is no slot's.
    const int named = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    // Read as a number, "01" is also 1, so a loose parse of the sender's name would take this
    // socket for copy 1.
    const std::string own_path = platform::runtime_dir() + "/copy_01.sock";
    std::memcpy(own.sun_path, own_path.c_str(), own_path.size() + 1);
    // bind fails on a path that exists, so a leftover from an earlier run has to go first.
    unlink(own_path.c_str());
    ASSERT_EQ(bind(named, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    EXPECT_EQ(sendto(named, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 24);
    close(loose);
    close(named);
    unlink(own_path.c_str());

    platform::CopyMessage m;
    // Both datagrams are queued by now; receive has to pass over the two and still report nothing.
    EXPECT_FALSE(one.receive(&m, 100));

    // The real copy 2 is heard after all of that.
    ASSERT_TRUE(two.post(1, 0x7F3, 1, 5));
    ASSERT_TRUE(one.receive(&m, 2000));
    EXPECT_EQ(m.sender, 2);
    EXPECT_EQ(m.lparam, 5);
}

TEST(CopyChannel, ShutdownWakesAWaitingReceive) {
    platform::CopyChannel one;
    ASSERT_TRUE(one.open(1));
    // Shutdown comes before the wait, on the same thread, so receive must notice a shutdown
    // already made. Nothing else here would wake it.
    one.shutdown();
    platform::CopyMessage m;
    EXPECT_FALSE(one.receive(&m, -1));
}

TEST(RunningCopies, ListsOpenChannelsWithTheirTitlesOnly) {
    platform::CopyChannel three, nine;
    ASSERT_TRUE(three.open(3));
    ASSERT_TRUE(nine.open(9));
    ASSERT_TRUE(three.publish_title("Vellmar three"));
    // The second title is shorter: written over the first without clearing, it would read "Vellmar
    // 3hree".
    ASSERT_TRUE(three.publish_title("Vellmar 3"));  // replaced whole
    ASSERT_TRUE(nine.publish_title(std::string(400, 'x')));
    {
        // A socket left by a copy that ended without closing: nobody listens.
        const std::string stale = platform::runtime_dir() + "/copy_5.sock";
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing a bound socket leaves its file in the folder, which is why the test unlinks it
        // at the end.
        close(fd);
    }
    const auto copies = platform::running_copies();
    // Slot 5 has a file but no listener and is left out; slot 3 comes before slot 9.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].slot, 3);
    EXPECT_EQ(copies[0].title, "Vellmar 3");
    EXPECT_EQ(copies[1].slot, 9);
    // The 400 characters published come back cut to 255.
    EXPECT_EQ(copies[1].title, std::string(255, 'x'));
    nine.close();
    EXPECT_EQ(platform::running_copies().size(), 1u);
    unlink((platform::runtime_dir() + "/copy_5.sock").c_str());
}

}  // namespace
