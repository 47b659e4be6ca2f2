#include "game/world/stuff_factory.h"

#include <string>
#include <unordered_map>

#include "game/misc/argument.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/wwalker.h"
#include "game/world/wwarrior.h"

namespace game::world {

namespace {
struct type_table {
    std::unordered_map<std::string, stuff_creator> creators{
        {"stuffobject", []() -> gamengine::world::stuff* { return new stuffobject; }},
        {"wwalker", []() -> gamengine::world::stuff* { return new wwalker; }},
        {"whwalker", []() -> gamengine::world::stuff* { return new whwalker; }},
        {"wwarrior", []() -> gamengine::world::stuff* { return new wwarrior; }},
    };
};
type_table& types() {
    static type_table table;
    return table;
}
}  // namespace

void register_stuff_type(std::string_view type, stuff_creator create) {
    types().creators[std::string(type)] = create;
}

bool stuff_type_known(std::string_view type) { return types().creators.count(std::string(type)) != 0; }

gamengine::world::stuff* create_stuff_by_type(const argument& args, std::string_view type) {
    using gamengine::world::g_Group;
    if (g_Group == nullptr) return nullptr;
    const auto it = types().creators.find(std::string(type));
    if (it == types().creators.end() || it->second == nullptr) return nullptr;
    gamengine::world::stuff* object = it->second();
    if (object == nullptr) return nullptr;
    return g_Group->add(object, args.get("ID").as_int(), args);
}

}  // namespace game::world
