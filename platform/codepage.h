#pragma once
// The system's ANSI code page (GBK) one character at a time, for the input
// path that receives a double-byte character as two separate bytes.
#include <cstdint>

namespace platform {

// The UTF-16 code unit of the double-byte GBK character (lead, trail); false
// when the pair is no character of the code page.
bool ansi_pair_to_utf16(uint8_t lead, uint8_t trail, uint16_t* out);

}  // namespace platform
