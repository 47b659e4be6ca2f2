// Machine facts and process listings from fake /sys and /proc trees, the
// same from the real machine (shape only), and programs run to their end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/machine.h"
#include "platform/process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vell_test::ScratchDir;
using vell_test::write_text;

// Makes the missing parent folders first, so a fake tree is built by naming its files alone.
// Folders that exist already are no error, which lets several attributes go under one device.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    write_text(file, bytes);
}

// A /sys with the kinds of block devices and interfaces a machine has.
struct FakeSys {
    ScratchDir dir;
    platform::machine::roots roots;
    FakeSys() {
        roots.sys = dir.str();
        const fs::path block = dir / "block";
        put(block / "loop0" / "removable", "0\n");
        // loop0 says it is not removable and even has a serial, so neither can be the reason it is
        // left out: the kind of device must be.
        put(block / "loop0" / "device" / "serial", "LOOPSERIAL\n");
        put(block / "sda" / "removable", "0\n");
        // Twenty blanks and a line break. The reader has to drop the line break only; the blanks
        // are part of the serial it reports.
        put(block / "sda" / "device" / "serial", "                    \n");
        // sdb: only the unit serial number page (4-byte header, length 12).
        put(block / "sdb" / "removable", "0\n");
        // The explicit length 4 keeps the zero bytes, at which a plain C string would end. The
        // header's last byte 0x0c announces 12 bytes, but 13 follow: two blanks, the ten
        // characters of WD-1234XYZ and one more blank, which must therefore be cut off.
        put(block / "sdb" / "device" / "vpd_pg80", std::string("\0\x80\0\x0c", 4) + "  WD-1234XYZ ");
        put(block / "sdc" / "removable", "1\n");
        // Apart from removable being 1, sdc looks like any fixed disk with a serial, so this flag
        // alone has to keep it out.
        put(block / "sdc" / "device" / "serial", "USBSTICK\n");
        put(block / "sr0" / "removable", "0\n");
        put(block / "nvme0n1" / "removable", "0\n");
        put(block / "nvme0n1" / "device" / "serial", "S4EWNX0N123456      \n");
        put(block / "zram0" / "removable", "0\n");
        put(block / "vda" / "removable", "0\n");
        // This serial lies directly in the disk's folder, not under device, so the lookup has to
        // know both places.
        put(block / "vda" / "serial", "virtio-disk-7\n");

        const fs::path net = dir / "class" / "net";
        // The index numbers do not follow the order of creation (wlan0 is made second but has
        // index 4), so a list in folder or creation order would not pass for one sorted by index.
        adapter(net, "lo", 1, "00:00:00:00:00:00", "");
        adapter(net, "wlan0", 4, "a4:c3:f0:11:22:33", "iwlwifi");
        adapter(net, "eth0", 2, "3c:7c:3f:aa:bb:cc", "e1000e");
        adapter(net, "docker0", 3, "02:42:ac:11:00:02", "");
        adapter(net, "ppp0", 5, "", "");
    }
    // An empty address or driver means that the file or link is not made at all, which is how ppp0
    // comes to have no address and lo, docker0 and ppp0 no device folder.
    void adapter(const fs::path& net, const std::string& name, int index, const std::string& address,
                 const std::string& driver) {
        put(net / name / "ifindex", std::to_string(index) + "\n");
        if (!address.empty()) put(net / name / "address", address + "\n");
        if (!driver.empty()) {
            fs::create_directories(dir / "bus" / "drivers" / driver);
            fs::create_directories(net / name / "device");
            // The driver's name is not stored in a file: it is the last part of the link's target,
            // for example e1000e for eth0. The device folder must exist before the link can be put
            // into it.
            fs::create_directory_symlink(dir / "bus" / "drivers" / driver, net / name / "device" / "driver");
        }
    }
};

TEST(MachineFacts, FixedDisksFromFakeSys) {
    FakeSys sys;
    const auto disks = platform::machine::fixed_disks(sys.roots);
    ASSERT_EQ(disks.size(), 4u);  // loop, removable, optical and zram are left out
    // The disks are expected in order of name, nvme0n1, sda, sdb, vda, although the tree was made
    // in another order.
    EXPECT_EQ(disks[3].name, "vda");
    EXPECT_EQ(disks[3].serial, "virtio-disk-7");
    EXPECT_EQ(disks[0].name, "nvme0n1");
    EXPECT_EQ(disks[0].serial, "S4EWNX0N123456      ");
    EXPECT_EQ(disks[1].name, "sda");
    EXPECT_EQ(disks[1].serial, std::string(20, ' '));
    EXPECT_EQ(disks[2].name, "sdb");
    EXPECT_EQ(disks[2].serial, "  WD-1234XYZ");  // the page's length, not the file's
}

TEST(MachineFacts, BadSerialPagesGiveNoSerial) {
    ScratchDir dir;
    platform::machine::roots roots;
    roots.sys = dir.str();
    put(dir / "block" / "sda" / "removable", "0\n");
    // Length and data are sound here (4 and WXYZ); only the page code 0x83 in place of 0x80 makes
    // the page unusable.
    put(dir / "block" / "sda" / "device" / "vpd_pg80", std::string("\0\x83\0\x04WXYZ", 8));  // another page
    put(dir / "block" / "sdb" / "removable", "0\n");
    // The header announces 255 bytes while two follow, so the serial is what is really there,
    // "AB". The literal is split because A and B are hex digits and would otherwise be read as
    // part of the \xff escape.
    put(dir / "block" / "sdb" / "device" / "vpd_pg80", std::string("\0\x80\0\xff" "AB", 6));  // length past the end
    put(dir / "block" / "sdc" / "removable", "0\n");
    put(dir / "block" / "sdc" / "device" / "vpd_pg80", std::string("\0\x80", 2));  // cut header
    const auto disks = platform::machine::fixed_disks(roots);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].serial, "");
    EXPECT_EQ(disks[1].serial, "AB");
    EXPECT_EQ(disks[2].serial, "");
    // A tree that does not exist counts as a machine without disks: an empty list, no exception.
    roots.sys = (dir / "missing").string();
    EXPECT_TRUE(platform::machine::fixed_disks(roots).empty());
}

TEST(MachineFacts, AdaptersFromFakeSysInIndexOrder) {
    FakeSys sys;
    const auto list = platform::machine::network_adapters(sys.roots);
    ASSERT_EQ(list.size(), 5u);
    const char* names[] = {"lo", "eth0", "docker0", "wlan0", "ppp0"};
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].name, names[i]);
    EXPECT_FALSE(list[0].physical);
    EXPECT_TRUE(list[1].physical);
    // With a driver the description is the driver's name, a blank and the interface name; without
    // one it is the interface name alone, as for docker0 below.
    EXPECT_EQ(list[1].description, "e1000e eth0");
    const std::uint8_t eth0[6] = {0x3c, 0x7c, 0x3f, 0xaa, 0xbb, 0xcc};
    EXPECT_TRUE(list[1].has_address);
    EXPECT_EQ(std::memcmp(list[1].address, eth0, 6), 0);
    EXPECT_FALSE(list[2].physical);
    EXPECT_EQ(list[2].description, "docker0");
    EXPECT_TRUE(list[3].physical);
    EXPECT_FALSE(list[4].has_address);  // point-to-point links have no hardware address
}

// In turn: five octets, seven octets, dashes for colons, a digit that is not hex, and twenty
// octets. Only exactly six hex pairs joined by colons may set has_address, so a longer address
// must not be cut down to its first six.
TEST(MachineFacts, MalformedAddressesAreNotRead) {
    ScratchDir dir;
    platform::machine::roots roots;
    roots.sys = dir.str();
    const char* bad[] = {"3c:7c:3f:aa:bb", "3c:7c:3f:aa:bb:cc:dd", "3c-7c-3f-aa-bb-cc", "zz:7c:3f:aa:bb:cc",
                         "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00"};
    int i = 0;
    for (const char* a : bad) put(dir / "class" / "net" / ("if" + std::to_string(i++)) / "address", std::string(a) + "\n");
    for (const auto& a : platform::machine::network_adapters(roots)) {
        SCOPED_TRACE(a.name);
        EXPECT_FALSE(a.has_address);
    }
}

// A /proc with a process whose program link is readable, one of another
// user (no link, a command line), a kernel thread (short name only), one
// that ended (empty folder) and the non-process entries.
TEST(ProcessListing, NamesFromFakeProcInProcessIdOrder) {
    ScratchDir dir;
    const fs::path proc = dir.path();
    fs::create_directories(proc / "1");
    fs::create_symlink("/usr/lib/systemd/systemd", proc / "1" / "exe");
    // The length 34 is twice 16 characters plus a zero byte each, and keeps both zeros in the
    // file. The name has to come from the first argument only, without its folder: python3, not
    // the script.
    put(proc / "10" / "cmdline", std::string("/usr/bin/python3\0/srv/stand_in.py\0", 34));
    put(proc / "10" / "comm", "python3\n");
    put(proc / "9" / "comm", "kworker/0:1\n");
    fs::create_directories(proc / "11");
    fs::create_directories(proc / "77");
    // The kernel adds " (deleted)" to the link text when the program file has been removed; the
    // listing has to drop it. The target need not exist, as the text of the link is enough.
    fs::create_symlink("/opt/game/vell (deleted)", proc / "77" / "exe");
    fs::create_directories(proc / "self");
    put(proc / "version", "Linux\n");
    // Sorted by number, so 9 comes before 10; sorted as text it would come last. Process 11 has
    // nothing to take a name from and is left out, as are self and version.
    const std::vector<std::string> want = {"systemd", "kworker/0:1", "python3", "vell"};
    EXPECT_EQ(platform::running_process_names(proc.string()), want);
    EXPECT_TRUE(platform::running_process_names((proc / "none").string()).empty());
}

TEST(ProcessListing, ModulesFromFakeMaps) {
    ScratchDir dir;
    // Ten lines give four modules. Several mappings of one file count once, a file without an
    // executable mapping (locale-archive) is no module, and neither are the bracketed entries. The
    // path runs to the end of the line, so "my lib.so" keeps its blank, while " (deleted)" is
    // taken off.
    put(dir / "self" / "maps",
        "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1 /opt/game/vell\n"
        "55d0c0001000-55d0c0100000 r-xp 00001000 08:01 1 /opt/game/vell\n"
        "55d0c2000000-55d0c2100000 rw-p 00000000 00:00 0 [heap]\n"
        "7f0000000000-7f0000100000 r--p 00000000 08:01 2 /usr/lib/locale/locale-archive\n"
        "7f0000200000-7f0000300000 r--p 00000000 08:01 3 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f0000300000-7f0000400000 r-xp 00100000 08:01 3 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f0000500000-7f0000600000 r-xp 00000000 08:01 4 /opt/game/lib/libLumrend.so (deleted)\n"
        "7f0000700000-7f0000701000 r-xp 00000000 08:01 5 /opt/game/my lib.so\n"
        "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0 [vdso]\n"
        "broken line\n");
    const auto modules = platform::loaded_modules(dir.str());
    ASSERT_EQ(modules.size(), 4u);
    EXPECT_EQ(modules[0].name, "vell");
    EXPECT_EQ(modules[0].path, "/opt/game/vell");
    EXPECT_EQ(modules[1].name, "libc.so.6");
    EXPECT_EQ(modules[2].path, "/opt/game/lib/libLumrend.so");
    EXPECT_EQ(modules[3].name, "my lib.so");
    EXPECT_TRUE(platform::loaded_modules((dir / "none").string()).empty());
}

// Nothing is known here about the disks or adapters of the machine, so only properties that hold
// on any machine are checked: names without folders, bounded serials, ascending indexes.
TEST(MachineFacts, RealMachineHasTheRightShape) {
    for (const auto& d : platform::machine::fixed_disks()) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_EQ(d.name.find('/'), std::string::npos);
        EXPECT_LT(d.serial.size(), 256u);
    }
    const auto adapters = platform::machine::network_adapters();
    EXPECT_FALSE(adapters.empty());  // at least the loopback interface
    for (size_t i = 1; i < adapters.size(); ++i) EXPECT_LE(adapters[i - 1].index, adapters[i].index);

    const auto names = platform::running_process_names();
    // The kernel's short name holds at most 15 characters and this one has 21, so finding it whole
    // shows that it was taken from the program link or command line.
    EXPECT_NE(std::find(names.begin(), names.end(), "platform_machine_test"), names.end());
    const auto modules = platform::loaded_modules();
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules[0].path, platform::program_path());
    // rfind with position 0 tests for a prefix, so "libc.so.6" matches whatever number follows.
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const platform::loaded_module& m) { return m.name.rfind("libc.so", 0) == 0; }));
    for (const auto& m : modules) EXPECT_EQ(m.path[0], '/');

    std::uint64_t signature = 0;
#if defined(__x86_64__)
    EXPECT_TRUE(platform::machine::processor_signature(&signature));
    EXPECT_NE(signature & 0xFFFFFFFFu, 0u);  // family, model, stepping
#endif
}

// Only regular attribute files are read: a FIFO where a serial should be
// would block a plain read for ever.
TEST(MachineFacts, NonRegularAttributesAreNotRead) {
    ScratchDir dir;
    platform::machine::roots roots;
    roots.sys = dir.str();
    put(dir / "block" / "sda" / "removable", "0\n");
    fs::create_directories(dir / "block" / "sda" / "device");
    // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here: a
    // reader that does not check the file type hangs this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "block" / "sda" / "device" / "serial").c_str(), 0600), 0);
    const auto disks = platform::machine::fixed_disks(roots);
    ASSERT_EQ(disks.size(), 1u);
    // The disk itself stays in the list; only its serial is empty.
    EXPECT_EQ(disks[0].serial, "");
}

// The context must point to an int that outlives the run, as the waiting call hands it back on
// each tick.
void count_tick(void* context) { ++*static_cast<int*>(context); }

TEST(RunProgram, WaitsAndCapturesWithoutAShell) {
    int ticks = 0;
    EXPECT_EQ(platform::run_program_and_wait("/bin/sh", {"-c", "sleep 0.2; exit 3"}, 10, count_tick, &ticks), 3);
    // The shell sleeps for 0.2 s, so five ticks ask for one every 40 ms on average, which leaves
    // room for a busy machine.
    EXPECT_GE(ticks, 5);
    // $$ is the shell's own process id, so it kills itself. An end by signal is reported as 128
    // plus the signal number, here 137, as shells do.
    EXPECT_EQ(platform::run_program_and_wait("/bin/sh", {"-c", "kill -9 $$"}, 10, nullptr, nullptr), 128 + 9);
    // -1 stands for a program that could not be started and cannot be mistaken for an exit status,
    // which is 0 to 255.
    EXPECT_EQ(platform::run_program_and_wait("/no/such/program", {}, 10, nullptr, nullptr), -1);
    std::string out;
    // One argument stays one argument: no shell splits or expands it.
    EXPECT_EQ(platform::run_program_capture("/bin/echo", {"a b;$(id)", "*"}, &out), 0);
    // echo joins its two arguments with one blank; a shell in between would have run id and
    // replaced the star with file names.
    EXPECT_EQ(out, "a b;$(id) *\n");
    EXPECT_EQ(platform::run_program_capture("/bin/sh", {"-c", "echo x; exit 1"}, &out), 1);
    // The output is handed over although the program failed, and it replaces the text of the
    // earlier call instead of being added to it.
    EXPECT_EQ(out, "x\n");
    EXPECT_EQ(platform::run_program_capture("relative/program", {}, &out), -1);
}

}  // namespace
