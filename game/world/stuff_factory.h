#pragma once
// The creators of world objects by type name, as the scripts name them. A
// creator constructs the object; create_stuff_by_type registers it in
// g_Group under the table's "ID" (0 or absent: an automatic id), which runs
// its init. The game's types are listed once, in the table of
// stuff_factory.cpp; register_stuff_types puts them in the map, and
// register_stuff_type adds or replaces a single one.
//
// Before an object is made, its property text is checked: a text that does
// not parse to its end, or a value outside what the type accepts (negative
// sizes and counts), refuses the creation with a console line naming the
// property. Property names the type does not read are ignored; each
// (type, name) is reported once.
//
// Main thread only.
#include <string>
#include <string_view>

class argument;

namespace gamengine::world {
class stuff;
}

namespace game::world {

using stuff_creator = gamengine::world::stuff* (*)();

// Fills the map from the type table (again after a restart of the
// interpreter; a name already there gets the table's creator).
void register_stuff_types();
// Adds or replaces the creator of a type name.
void register_stuff_type(std::string_view type, stuff_creator create);
bool stuff_type_known(std::string_view type);

// The registered object, or null when the type is unknown, there is no
// registry, a property is out of range (reported) or the object's init
// failed.
gamengine::world::stuff* create_stuff_by_type(const argument& args, std::string_view type);

// The first property of the text that does not parse ("name" of a pair
// whose value is malformed, or the word that stands where a pair should);
// empty when the text reads. A bare word as a value (color=FFEE00) is no
// fault: it ends the text there, the pairs before it count, and its pair's
// name goes to *stopped_at.
std::string malformed_property(std::string_view text, std::string* stopped_at = nullptr);

// The first property of the table outside the range the type accepts, or
// empty. Unknown names are reported once per type here.
std::string out_of_range_property(const argument& args, std::string_view type);

}  // namespace game::world
