/*
 * Collects identifying readings of the machine and converts text between GBK, UTF-8 and UTF-16.
 * machine_id_text joins the processor signature with what get_mac_address and get_disk_serial
 * find, both searching under the roots kept in roots_store. The disk search empties one static
 * buffer and lets take_candidate fill it once, so disk_serial_text shows the latest search. The
 * machine_info functions filter adapters and serials and decode raw drive data without touching
 * that buffer or the roots.
 */
#include "game/misc/machine_info.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

char g_disk_serial[k_disk_serial_size] = {};

// Built at first use, so it is ready whatever the order of static initialisation.
platform::machine::roots& roots_store() {
    static platform::machine::roots r;
    return r;
}

// Allocates one element more than the text for the terminator. Null means that malloc failed, so
// the conversions can return null for valid input too.
template <class C>
C* copy_out(const std::basic_string<C>& s) {
    C* out = static_cast<C*>(std::malloc((s.size() + 1) * sizeof(C)));
    if (out == nullptr) return nullptr;
    std::memcpy(out, s.data(), s.size() * sizeof(C));
    out[s.size()] = C(0);
    return out;
}

std::u16string_view u16_view(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && is_space(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The first usable candidate wins; later ones leave the buffer alone until get_disk_serial empties
// it. Text over 1023 characters is cut.
void take_candidate(const std::string& candidate) {
    if (g_disk_serial[0] != '\0' || !machine_info::serial_usable(candidate)) return;
    std::snprintf(g_disk_serial, sizeof g_disk_serial, "%s", candidate.c_str());
}

}  // namespace

char* unicode_to_ansi(const char16_t* text) {
    std::string out;
    if (text == nullptr || !platform::utf16_to_gbk(u16_view(text), out)) return nullptr;
    return copy_out(out);
}

char16_t* utf8_to_unicode(const char* text) {
    std::u16string out;
    if (text == nullptr || !platform::utf8_to_utf16(text, out)) return nullptr;
    return copy_out(out);
}

char* unicode_to_utf8(const char16_t* text) {
    std::string out;
    if (text == nullptr || !platform::utf16_to_utf8(u16_view(text), out)) return nullptr;
    return copy_out(out);
}

// Goes through UTF-16, and a failure in either step gives null.
char* ansi_to_utf8(const char* text) {
    std::u16string wide;
    std::string out;
    if (text == nullptr || !platform::gbk_to_utf16(text, wide) || !platform::utf16_to_utf8(wide, out)) return nullptr;
    return copy_out(out);
}

// A result of 64 or more means the text was cut: 70 characters leave 63 and the terminator in the
// buffer and return 70.
int sprintf64(char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer, 64, format, ap);
    va_end(ap);
    return n;
}

void set_machine_roots(const platform::machine::roots& roots) { roots_store() = roots; }
const platform::machine::roots& machine_roots() { return roots_store(); }

void get_disk_serial() {
    g_disk_serial[0] = '\0';
    for (const platform::machine::disk& d : platform::machine::fixed_disks(machine_roots())) {
        // The kernel gives the serial as text already; zero bytes and the
        // padding blanks of the drive's field go.
        std::string s;
        for (char c : d.serial) {
            if (c != '\0') s.push_back(c);
        }
        // Only blanks at the ends go; those inside the serial stay.
        take_candidate(trimmed(s));
        if (g_disk_serial[0] != '\0') return;
    }
}

// Points at the shared buffer, so the text changes with the next get_disk_serial or
// machine_id_text.
const char* disk_serial_text() { return g_disk_serial; }

bool get_mac_address(char* buffer) {
    char text[16] = {};
    bool any = false;
    for (const platform::machine::adapter& a : platform::machine::network_adapters(machine_roots())) {
        if (!a.physical || !a.has_address || machine_info::adapter_skipped(a.description, a.address)) continue;
        // Each accepted adapter overwrites the one before, which is why the last wins. The bytes
        // 00 1A 2B 3C 4D 5E become "001A2B3C4D5E".
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a.address[0], a.address[1], a.address[2],
                      a.address[3], a.address[4], a.address[5]);
        any = true;
    }
    if (!any) return false;
    // Thirteen bytes are the twelve digits and the terminator.
    std::memcpy(buffer, text, 13);
    return true;
}

std::string machine_id_text() {
    char text[256];
    std::uint64_t signature = 0;
    platform::machine::processor_signature(&signature);
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(signature));
    char mac[16] = {};
    if (get_mac_address(mac)) {
        // The limit of strncat leaves out the terminator, hence the extra 1. Signature, address
        // and both dashes take at most 30 characters, so at least 225 remain for the serial and a
        // longer one is cut.
        std::strncat(text, "-", sizeof text - std::strlen(text) - 1);
        std::strncat(text, mac, sizeof text - std::strlen(text) - 1);
    }
    // Searches anew, replacing any serial found earlier.
    get_disk_serial();
    if (disk_serial_text()[0] != '\0') {
        std::strncat(text, "-", sizeof text - std::strlen(text) - 1);
        std::strncat(text, disk_serial_text(), sizeof text - std::strlen(text) - 1);
    }
    return text;
}

namespace machine_info {

bool adapter_skipped(std::string_view description, const std::uint8_t a[6]) {
    // The words match anywhere in the description, in exactly this letter case.
    for (const char* word : {"Virtual", "VMare", "SLIP", "P.P.P", "PPP"}) {
        if (description.find(word) != std::string_view::npos) return true;
    }
    struct pattern {
        std::uint8_t bytes[6];
        int length;  // how many leading bytes must match
    };
    static const pattern k_skipped[] = {
        {{0x44, 0x45, 0x53, 0x54, 0, 0}, 4}, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6},
        {{0, 0, 0, 0, 0, 0}, 6},             {{0x00, 0x53, 0x45, 0x00, 0x00, 0x00}, 6},
        {{0x00, 0x50, 0x56, 0xC0, 0, 0}, 4}, {{0x00, 0xE0, 0x06, 0x09, 0x55, 0x66}, 6},
        {{0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}, 6}, {{0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01}, 6},
        {{0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00}, 6},
    };
    // An entry of length 4 covers a whole range: 00 50 56 C0 00 08 is skipped, while 00 50 56 C1
    // 00 08 is not.
    for (const pattern& p : k_skipped) {
        if (std::memcmp(a, p.bytes, static_cast<size_t>(p.length)) == 0) return true;
    }
    return false;
}

bool serial_usable(std::string_view s) {
    // The bounds test makes short and empty serials fail instead of reading past the end; the cast
    // is needed because isalnum is undefined for negative values.
    auto alnum = [&](size_t i) { return i < s.size() && std::isalnum(static_cast<unsigned char>(s[i])) != 0; };
    return alnum(0) || alnum(19);
}

std::string serial_from_identify(const std::uint8_t identify[512]) {
    std::string out;
    // Word w lies at bytes 2w and 2w + 1, so this reads bytes 20 to 39. Bytes 20 and 21 holding
    // 'B' and 'A' give "AB".
    for (int word = 10; word <= 19; ++word) {
        const char hi = static_cast<char>(identify[word * 2 + 1]);
        const char lo = static_cast<char>(identify[word * 2]);
        for (char c : {hi, lo}) {
            if (c != '\0' && c != ' ') out.push_back(c);
        }
    }
    return out;
}

std::string serial_from_descriptor(std::string_view buffer, long offset, bool swap_pairs) {
    if (offset <= 0 || static_cast<size_t>(offset) >= buffer.size()) return {};
    std::string_view text = buffer.substr(static_cast<size_t>(offset));
    text = text.substr(0, text.find('\0'));
    std::string out;
    bool hex_ok = true;
    // Holds the high digit until its partner arrives; -1 means none is waiting. "4142" gives "AB",
    // and a last digit without a partner adds nothing.
    int pending = -1;
    for (char raw : text) {
        const char c = raw == ' ' ? '0' : static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) {
            hex_ok = false;
            break;
        }
        if (pending < 0) {
            pending = v;
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(pending * 16 + v);
        pending = -1;
        // Digits alone do not prove hex: "1234" would start with the unprintable byte 0x12, so it
        // is kept as the text "1234".
        if (byte != 0 && !printable(byte)) {
            hex_ok = false;
            break;
        }
        if (byte != 0) out.push_back(static_cast<char>(byte));
    }
    if (!hex_ok) {
        // Drops the bytes decoded before the hex reading failed, then starts again from the raw
        // text.
        out.clear();
        for (char c : text) {
            if (!printable(static_cast<unsigned char>(c)) && !is_space(static_cast<unsigned char>(c))) return {};
            out.push_back(c);
        }
    }
    if (swap_pairs) {
        // "BADC" becomes "ABCD"; an odd last character stays in place. Trimming comes afterwards,
        // since removing a leading blank first would shift every pair.
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    }
    return trimmed(out);
}

}  // namespace machine_info
