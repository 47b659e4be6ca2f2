// Any sequence of key presses, releases, character bytes, hot-key
// registrations and reads through the input queues and the mouse device.
#include <cstddef>
#include <cstdint>

#include "game/misc/input.h"

using namespace gamengine::input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_queues q;
    mouse_device m;
    size_t i = 0;
    // Past the end this yields 0, so a cut last record still runs. Each pass takes up to three
    // bytes and at least one, which ends the loop.
    auto next = [&]() -> int { return i < size ? data[i++] : 0; };
    while (i < size) {
        const int op = next();
        const int a = next();
        const int b = next();
        // For op 0x21 and a 0x41, 0x20 << 6 is 2048, so code is 2113 and the low four bits pick
        // key_up.
        const int code = (op & 0x30) << 6 | a;  // 0..255 plus the Ctrl, Alt and 2048 ranges
        switch (op & 0x0F) {
            case 0: q.key_down(code); break;
            case 1: q.key_up(code); break;
            case 2: q.char_in(static_cast<uint8_t>(a)); break;
            case 3: q.register_hotkey(a, code); break;
            case 4: q.push_hotkey(code); break;
            case 5: q.pop_char(); break;
            case 6: {
                int index = 0;
                // index counts only when pop_hotkey returns true, and must then lie in
                // 0..hotkey_number - 1.
                if (q.pop_hotkey(&index) && (index < 0 || index >= hotkey_number)) __builtin_trap();
                break;
            }
            case 7: q.reset(); break;
            case 8: m.buttons = static_cast<uint32_t>(a & 7); break;
            // The casts give negative positions too: a 0xFF and b 0xFE make x -2 and y -257.
            case 9: m.move(static_cast<int16_t>(a << 8 | b), static_cast<int16_t>(b << 8 | a)); break;
            case 10: m.begin_drag(); break;
            case 11: m.end_drag(); break;
            case 12: m.clear_frame_state(); break;
            // Low bits 13 to 15 land here and push zero or a negative value.
            default: q.push_char(-code); break;
        }
    }
    while (q.pop_char() != 0) {
    }
    return 0;
}
