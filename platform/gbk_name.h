#pragma once
// Character-wise handling of GBK byte strings (file and member names).
//
// A byte 0x81..0xFE followed by another byte is one two-byte character. Its
// second byte may be 0x40..0xFE, which covers 'A'..'Z' (0x41..0x5A), 'a'..'z'
// and '\' (0x5C): it is never changed, folded or taken for a separator. Only
// single-byte characters are rewritten, and only ASCII letters fold case,
// independent of the process locale. A lead byte at the very end stands alone.
//
// Pure byte logic, no system calls: the engine's name rules use it as well.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::gbk {

constexpr bool is_lead_byte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Bytes in the character that starts at s[i] (i < s.size()): 1 or 2.
constexpr std::size_t char_length(std::string_view s, std::size_t i) {
    return is_lead_byte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

constexpr char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls f(char&) on every single-byte character of p[0..n), skipping both
// bytes of each two-byte character. The loop behind every rewrite below.
template <class F>
inline void for_each_single_byte(char* p, std::size_t n, F&& f) {
    for (std::size_t i = 0; i < n; ++i) {
        if (is_lead_byte(static_cast<unsigned char>(p[i]))) {
            ++i;  // the second byte, whatever it is, belongs to this character
            continue;
        }
        f(p[i]);
    }
}

// ASCII 'A'..'Z' to 'a'..'z'.
inline void lower(std::string& s) {
    for_each_single_byte(s.data(), s.size(), [](char& c) { c = fold_ascii(c); });
}

// Every single-byte `from` becomes `to`.
inline void replace(std::string& s, char from, char to) {
    for_each_single_byte(s.data(), s.size(), [from, to](char& c) {
        if (c == from) c = to;
    });
}

}  // namespace platform::gbk
