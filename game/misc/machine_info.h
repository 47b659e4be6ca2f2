#pragma once
// Who the machine is and what runs on it, for the scripts: the disk serial,
// the hardware address of a physical adapter, the processor signature, the
// running processes and this program's modules; and the small text
// conversions between the system code page (GBK), UTF-8 and UTF-16 that the
// clipboard and the edit boxes use. The native side makes no decision with
// any of it. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine.h"

// Conversions: each result is a new zero-terminated buffer from malloc that
// the caller frees; null when the input is not valid in its encoding.
char* unicode_to_ansi(const char16_t* text);
char16_t* utf8_to_unicode(const char* text);
char* unicode_to_utf8(const char16_t* text);
char* ansi_to_utf8(const char* text);
// Formats into a 64-byte buffer (cut, always terminated); the length it
// would have had, as snprintf.
int sprintf64(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The disk serial text: emptied, then filled by the first fixed disk whose
// serial is usable; empty when none is.
void get_disk_serial();
const char* disk_serial_text();
constexpr std::size_t k_disk_serial_size = 1024;

// Twelve upper-case hex digits of the last physical adapter that the skip
// list lets through, into `buffer` (at least 13 bytes). False, and the
// buffer untouched, when there is none.
bool get_mac_address(char* buffer);

// The machine identity: the processor signature in lower-case hex, then
// "-" and the adapter address when there is one, then "-" and the disk
// serial when it is not empty.
std::string machine_id_text();

// Where the kernel's trees are read (tests point them at a fake tree).
void set_machine_roots(const platform::machine::roots& roots);
const platform::machine::roots& machine_roots();

namespace machine_info {

// An adapter that is not a physical network card: its description names a
// virtual, VMware, SLIP or PPP adapter, or its address is one of those that
// dial-up, loopback and virtual adapters use.
bool adapter_skipped(std::string_view description, const std::uint8_t address[6]);

// A serial candidate is taken only when its first or its twentieth
// character is a letter or a digit.
bool serial_usable(std::string_view serial);

// The serial of ATA identify data (256 little-endian 16-bit words as the
// drive returns them): words 10 to 19, high byte first, with every zero byte
// and every blank removed.
std::string serial_from_identify(const std::uint8_t identify[512]);

// A storage descriptor string from `offset` (0 or less: empty): read as hex
// digit pairs when every character is one (a blank counts as '0') and every
// byte formed is zero or printable, else taken as it is (empty when a
// character is not printable); pair-swapped when asked; trimmed.
std::string serial_from_descriptor(std::string_view buffer, long offset, bool swap_pairs);

}  // namespace machine_info
