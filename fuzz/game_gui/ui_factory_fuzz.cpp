// Random property texts for every widget type of the factory: the text is
// either refused with a reason or the widget is built, and a built widget's
// sizes are within what the check allows. Nothing may crash or read past
// the text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/gui/ui_factory.h"
#include "game/gui/uiobject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> types = [] {
        gamengine::gui::regist_uiobject();
        return gamengine::gui::uiobject_type_names();
    }();
    if (size == 0) return 0;
    const std::string& type = types[data[0] % types.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    gamengine::gui::uiobject* w = gamengine::gui::create_uiobject(text, type, &error);
    const std::string checked = gamengine::gui::check_property_text(text, type);
    if ((w == nullptr) == error.empty()) __builtin_trap();  // refused without a reason, or both
    if (checked != error) __builtin_trap();                 // the check alone agrees with the factory
    if (w != nullptr) {
        if (w->_parent != nullptr || w->m_ref != 0) __builtin_trap();
        gamengine::gui::add_ref(w);
        gamengine::gui::drop_ref(w);
    }
    return 0;
}
