#pragma once
// The creators of world objects by type name, as the scripts name them. A
// creator constructs the object; create_stuff_by_type registers it in
// g_Group under the table's "ID" (0 or absent: an automatic id) and runs its
// init. Types that come with later object classes register themselves here.
//
// Main thread only.
#include <string_view>

class argument;

namespace gamengine::world {
class stuff;
}

namespace game::world {

using stuff_creator = gamengine::world::stuff* (*)();

// Adds or replaces the creator of a type name ("stuffobject" is built in).
void register_stuff_type(std::string_view type, stuff_creator create);
bool stuff_type_known(std::string_view type);

// The registered object, or null when the type is unknown, there is no
// registry or the object's init failed.
gamengine::world::stuff* create_stuff_by_type(const argument& args, std::string_view type);

}  // namespace game::world
