// Property texts of any content: the parse must stop cleanly, and every
// conversion of what it stored must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/misc/argument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    argument table(text);
    // Unsigned so that the sums wrap; the values only keep the calls alive.
    volatile uint32_t sink = static_cast<uint32_t>(hash_string(text));
    table.for_each([&](const std::string& name, const var& v) {
        sink = sink + static_cast<uint32_t>(hash_string(name)) + static_cast<uint32_t>(v.as_int()) + v.as_color() +
               static_cast<uint8_t>(v.as_string()[0]);
        if (v.type == var::type_string) {
            var copy = v;
            sink = sink + static_cast<uint32_t>(copy.as_point().x) + static_cast<uint32_t>(copy.to_point().y) +
                   static_cast<uint8_t>(copy.as_string()[0]);
        }
    });
    // Set over the parsed entries, then read them back.
    argument other;
    table.for_each([&](const std::string& name, const var& v) { other.set(name, v); });
    table.for_each([&](const std::string& name, const var&) { sink = sink + static_cast<uint32_t>(other.get(name).as_int()); });
    (void)sink;
    return 0;
}
