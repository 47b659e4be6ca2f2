#pragma once
// The widget factory: scripts create widgets by type name with a property
// text ("name=value ..."). A type's creator reads the properties its class
// needs from the parsed table and constructs the widget; the factory never
// attaches, places or registers it (that is the caller's work).
//
// Before a creator runs, the property text is checked as a whole: a pair
// without '=', an empty name, an unclosed quote, a value that is neither a
// number nor quoted text, or a size property (width, height, thickness)
// below 0 or above 32767 refuses the creation with one line naming the
// property. Names the type does not read are ignored (one log line per type
// and name for the whole run).
//
// A widget type added elsewhere registers itself with one call:
//     regist_uiobject_type("character", create_character,
//                          {{"action", ui_prop::text}, {"shape", ui_prop::number}});
// Main thread only.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class argument;

namespace gamengine::gui {

class uiobject;

// How a creator reads a property.
enum class ui_prop {
    number,  // var::as_int
    size,    // var::as_int, 0..k_max_ui_size
    text,    // var::as_string
    colour,  // var::as_color (RGB565)
};
constexpr int k_max_ui_size = 32767;

struct ui_property {
    const char* name;
    ui_prop kind;
};

// Reads its properties and constructs; null only when memory runs out.
using ui_creator = uiobject* (*)(const argument& args);

// Adds the type (a name registered again keeps the later creator).
void regist_uiobject_type(std::string_view name, ui_creator create, std::initializer_list<ui_property> properties);
// Fills the factory from the built-in type table, in table order. The
// shell calls it once before any script runs; calling it again is harmless.
void regist_uiobject();
bool uiobject_type_known(std::string_view name);
// The registered type names, in registration order.
std::vector<std::string> uiobject_type_names();

// The new widget (m_ref 0, no parent, position 0, 0, no script object), or
// null for a type name that is not registered (nothing logged) or a refused
// property text (the reason in *error when given, and in the log).
uiobject* create_uiobject(const argument& args, std::string_view type);
uiobject* create_uiobject(std::string_view property_text, std::string_view type, std::string* error = nullptr);

// The check on its own: empty when the text is acceptable for the type,
// else the refusal line ("property 'width': -4 is not a size (0..32767)").
std::string check_property_text(std::string_view property_text, std::string_view type);

}  // namespace gamengine::gui
