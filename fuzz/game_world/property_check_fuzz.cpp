// Creation property texts of any content: the check must stay in bounds,
// name a part of the text when it refuses or when a bare word ends it, and
// never pass a text that the property parser would stop reading before its
// end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/misc/argument.h"
#include "game/world/stuff_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string stopped;
    const std::string bad = game::world::malformed_property(text, &stopped);
    if (!bad.empty()) {
        if (bad != "=" && text.find(bad) == std::string_view::npos) __builtin_trap();
        return 0;
    }
    // Ended by a bare word: the word's pair is named, and the parser stops
    // there too (a pair after the text is not read).
    if (!stopped.empty()) {
        if (text.find(stopped) == std::string_view::npos) __builtin_trap();
        return 0;
    }
    // Passed: a pair after the text must be read too.
    const std::string cut(text.substr(0, text.find('\0')));
    const argument table(cut + " zz_end=1");
    if (table.get("zz_end").as_int() != 1 && cut.find("zz_end") == std::string::npos) __builtin_trap();
    (void)game::world::out_of_range_property(table, "wparticle");
    return 0;
}
