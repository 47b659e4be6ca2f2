// The machine identity the scripts get: the disk serial, the adapter address
// with its skip list, the identity text, the serial decoders and the text
// conversions, from fake /sys trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "game/misc/machine_info.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using vell_test::ScratchDir;
using vell_test::write_text;

void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    write_text(file, bytes);
}

class MachineInfo : public ::testing::Test {
protected:
    void SetUp() override {
        platform::machine::roots r;
        r.sys = dir_.str();
        r.proc = (dir_ / "proc").string();
        set_machine_roots(r);
    }
    void TearDown() override { set_machine_roots({}); }
    void disk(const std::string& name, const std::string& serial) {
        put(dir_ / "block" / name / "removable", "0\n");
        put(dir_ / "block" / name / "device" / "serial", serial + "\n");
    }
    void adapter(const std::string& name, int index, const std::string& address, const std::string& driver) {
        const fs::path n = dir_ / "class" / "net" / name;
        put(n / "ifindex", std::to_string(index) + "\n");
        put(n / "address", address + "\n");
        fs::create_directories(dir_ / "drivers" / driver);
        fs::create_directories(n / "device");
        fs::create_directory_symlink(dir_ / "drivers" / driver, n / "device" / "driver");
    }
    std::string mac() {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        if (!get_mac_address(buffer)) return "<none>";
        EXPECT_EQ(buffer[12], '\0');
        return buffer;
    }
    ScratchDir dir_;
};

TEST_F(MachineInfo, DiskSerialFromTheFirstUsableDisk) {
    disk("sda", "                    ");  // all blanks: the next disk is tried
    disk("sdb", "  WD-WCC4E1234567   ");
    disk("sdc", "LATERDISK");
    get_disk_serial();
    EXPECT_STREQ(disk_serial_text(), "WD-WCC4E1234567");
    // Emptied at the start of every query.
    fs::remove_all(dir_ / "block");
    get_disk_serial();
    EXPECT_STREQ(disk_serial_text(), "");
}

TEST_F(MachineInfo, SerialWithPunctuationFirstNeedsALetterAtTwenty) {
    disk("sda", "-----");
    disk("sdb", "_123456789012345678X");
    get_disk_serial();
    EXPECT_STREQ(disk_serial_text(), "_123456789012345678X");
}

TEST_F(MachineInfo, OnlyVirtualAndDialUpAdaptersGiveNoAddress) {
    adapter("vmnet1", 1, "00:50:56:c0:00:01", "vmnet");  // VMware host adapter
    adapter("ppp0", 2, "44:45:53:54:00:00", "ppp_generic");
    EXPECT_EQ(mac(), "<none>");
}

TEST_F(MachineInfo, TheLastPhysicalAdapterListedWins) {
    adapter("eth1", 3, "3c:7c:3f:00:00:02", "igb");
    adapter("eth0", 2, "3c:7c:3f:00:00:01", "e1000e");
    adapter("tap0", 4, "06:00:af:09:0c:00", "tun");
    // A bridge or a veth has no device behind it.
    put(dir_ / "class" / "net" / "br0" / "ifindex", "9\n");
    put(dir_ / "class" / "net" / "br0" / "address", "3c:7c:3f:00:00:09\n");
    EXPECT_EQ(mac(), "3C7C3F000002");
}

TEST(MachineInfoReal, ShapeOfTheRealMachinesFacts) {
    set_machine_roots({});
    char mac[16] = {};
    if (get_mac_address(mac)) {
        ASSERT_EQ(std::strlen(mac), 12u);
        for (char c : std::string(mac)) {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << mac;
        }
    }
    get_disk_serial();
    const std::string serial = disk_serial_text();
    EXPECT_LT(serial.size(), k_disk_serial_size);
    if (!serial.empty()) {
        EXPECT_TRUE(machine_info::serial_usable(serial));
    }
    const std::string id = machine_id_text();
    ASSERT_FALSE(id.empty());
    const std::string head = id.substr(0, id.find('-'));
    for (char c : head) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    }
    EXPECT_EQ(id, head + (mac[0] ? "-" + std::string(mac) : "") + (serial.empty() ? "" : "-" + serial));
}

TEST(AdapterSkipList, AddressesAndDescriptions) {
    struct row {
        const char* description;
        std::uint8_t address[6];
        bool skipped;
    };
    const row rows[] = {
        {"e1000e eth0", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, false},
        {"Hyper-V Virtual Ethernet", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, true},
        {"VMare adapter", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, true},
        {"SLIP line", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, true},
        {"WAN (P.P.P)", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, true},
        {"ppp_generic PPP0", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, true},
        {"ppp lower case", {0x3C, 0x7C, 0x3F, 0xAA, 0xBB, 0xCC}, false},  // the words match by case
        {"eth", {0x44, 0x45, 0x53, 0x54, 0x12, 0x34}, true},
        {"eth", {0x44, 0x45, 0x53, 0x55, 0x12, 0x34}, false},
        {"eth", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"eth", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, false},
        {"eth", {0, 0, 0, 0, 0, 0}, true},
        {"eth", {0x00, 0x53, 0x45, 0x00, 0x00, 0x00}, true},
        {"eth", {0x00, 0x53, 0x45, 0x00, 0x00, 0x01}, false},
        {"eth", {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}, true},
        {"eth", {0x00, 0x50, 0x56, 0xC1, 0x00, 0x08}, false},  // a VMware guest card is a real adapter
        {"eth", {0x00, 0xE0, 0x06, 0x09, 0x55, 0x66}, true},
        {"eth", {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}, true},
        {"eth", {0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01}, true},
        {"eth", {0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.description);
        SCOPED_TRACE(static_cast<int>(r.address[5]));
        EXPECT_EQ(machine_info::adapter_skipped(r.description, r.address), r.skipped);
    }
}

TEST_F(MachineInfo, IdentityTextHasOnlyWhatWasFound) {
    std::uint64_t signature = 0;
    platform::machine::processor_signature(&signature);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(signature));
    EXPECT_EQ(machine_id_text(), hex);  // no adapter, no disk: no "-" at all
    disk("sda", "SERIAL1");
    EXPECT_EQ(machine_id_text(), std::string(hex) + "-SERIAL1");
    adapter("eth0", 2, "3c:7c:3f:00:00:01", "e1000e");
    EXPECT_EQ(machine_id_text(), std::string(hex) + "-3C7C3F000001-SERIAL1");
    // A serial as long as the field allows still fits the 256-byte text.
    disk("sda", std::string(300, 'A'));
    EXPECT_EQ(machine_id_text().size(), 255u);
}

TEST(SerialDecoding, StorageDescriptorStrings) {
    struct row {
        std::string buffer;
        long offset;
        bool swap;
        std::string want;
    };
    const std::string head = "HEAD";  // the descriptor before the string
    const row rows[] = {
        {head + "  S21NNXAG  ", 4, false, "S21NNXAG"},
        // "WD-W" as hex digits in the drive's swapped byte order ("DWW-").
        {head + "4457572d", 4, true, "WD-W"},
        {head + "  WD-W  ", 4, true, "DWW-"},  // text is swapped too, then trimmed
        {head + "2020443557", 4, false, "D5W"},   // blanks count as '0', leading 0x20 trimmed
        {head + "2 2044", 4, false, "D"},         // "2 2044" -> 20 20 44 -> "  D" -> "D"
        {head + "20 2044", 4, false, "20 2044"},  // ... but here it forms 0x02: as it is
        {head + "4g", 4, false, "4g"},            // not hex: taken as it is
        {head + "0102", 4, false, "0102"},        // hex bytes that are not printable: as it is
        {head + "ab\x01z", 4, false, ""},         // a character that is not printable
        {head + "ABCD", 0, false, ""},            // no string
        {head + "ABCD", -3, false, ""},
        {head + "ABCD", 40, false, ""},           // past the buffer
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.buffer);
        EXPECT_EQ(machine_info::serial_from_descriptor(r.buffer, r.offset, r.swap), r.want);
    }
    // An odd run of hex digits leaves its last digit unpaired and unused.
    EXPECT_EQ(machine_info::serial_from_descriptor(head + "41424", 4, false), "AB");
}

TEST(SerialDecoding, IdentifyDataWordsTenToNineteen) {
    std::uint8_t id[512] = {};
    const char field[] = "  WD-WCC 4E12 345   ";  // 20 characters, high byte first in each word
    for (int i = 0; i < 10; ++i) {
        id[(10 + i) * 2 + 1] = static_cast<std::uint8_t>(field[i * 2]);
        id[(10 + i) * 2] = static_cast<std::uint8_t>(field[i * 2 + 1]);
    }
    id[9 * 2] = 'X';   // word 9 and word 20 are not part of it
    id[20 * 2] = 'Y';
    EXPECT_EQ(machine_info::serial_from_identify(id), "WD-WCC4E12345");
    std::uint8_t blank[512] = {};
    EXPECT_EQ(machine_info::serial_from_identify(blank), "");
}

TEST(TextConversions, RoundTripsAndFailures) {
    const char gbk[] = "\xd6\xd0\xce\xc4 ok";  // "中文 ok"
    char* utf8 = ansi_to_utf8(gbk);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "\xe4\xb8\xad\xe6\x96\x87 ok");
    char16_t* wide = utf8_to_unicode(utf8);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"中文 ok");
    char* back = unicode_to_ansi(wide);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, gbk);
    char* again = unicode_to_utf8(wide);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again, utf8);
    for (void* p : {static_cast<void*>(utf8), static_cast<void*>(wide), static_cast<void*>(back),
                    static_cast<void*>(again)})
        std::free(p);

    EXPECT_EQ(ansi_to_utf8("\x81"), nullptr);             // cut double-byte character
    EXPECT_EQ(utf8_to_unicode("\xc3"), nullptr);          // cut sequence
    EXPECT_EQ(unicode_to_ansi(u"\U0001F600"), nullptr);   // no GBK form
    EXPECT_EQ(unicode_to_utf8(u"\xd800"), nullptr);       // lone surrogate
    EXPECT_EQ(ansi_to_utf8(nullptr), nullptr);
    char* empty = ansi_to_utf8("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

TEST(TextConversions, Sprintf64StaysInItsBuffer) {
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    const int n = sprintf64(buffer, "%s-%d", std::string(100, 'a').c_str(), 7);
    EXPECT_EQ(n, 102);
    EXPECT_EQ(std::strlen(buffer), 63u);
    EXPECT_EQ(buffer[64], '#');
}

}  // namespace
