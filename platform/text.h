#pragma once
// Text conversion between GBK (the system's ANSI code page, Windows code page
// 936), UTF-16 (little-endian code units) and UTF-8.
//
// Each conversion returns false when the input holds a sequence that is not
// valid in its encoding, or a character the target cannot show, or ends in a
// cut sequence; out is then left empty. With lossy = true every such sequence
// becomes '?' and the conversion always succeeds (Windows' default character).
#include <string>
#include <string_view>

namespace platform {

bool gbk_to_utf16(std::string_view gbk, std::u16string& out, bool lossy = false);
bool utf16_to_gbk(std::u16string_view utf16, std::string& out, bool lossy = false);
bool gbk_to_utf8(std::string_view gbk, std::string& out, bool lossy = false);
bool utf8_to_gbk(std::string_view utf8, std::string& out, bool lossy = false);
bool utf8_to_utf16(std::string_view utf8, std::u16string& out, bool lossy = false);
bool utf16_to_utf8(std::u16string_view utf16, std::string& out, bool lossy = false);

}  // namespace platform
