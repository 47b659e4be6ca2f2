// GBK / UTF-8 / UTF-16 conversion of arbitrary bytes: strict conversions
// either fail with an empty result or round-trip; lossy ones always succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"

// Runs the same bytes through each conversion as GBK, UTF-8 and UTF-16 in turn, aborting when a
// strict result does not convert back to the exact input or a lossy call fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string s;
    std::u16string u;

    if (platform::gbk_to_utf8(in, s)) {
        std::string back;
        if (!platform::utf8_to_gbk(s, back) || back != in) std::abort();
    } else if (!s.empty()) {
        std::abort();
    }
    if (!platform::gbk_to_utf8(in, s, true)) std::abort();
    if (!platform::utf8_to_gbk(in, s, true)) std::abort();

    if (platform::utf8_to_utf16(in, u)) {
        std::string back;
        if (!platform::utf16_to_utf8(u, back) || back != in) std::abort();
    }
    // Pairs bytes low first, so 41 00 becomes 0x0041, and drops an odd last byte. Unpaired
    // surrogates can occur, which the lossy calls must accept.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (!platform::utf16_to_gbk(units, s, true)) std::abort();
    if (!platform::utf16_to_utf8(units, s, true)) std::abort();
    platform::gbk_to_utf16(in, u);
    return 0;
}
