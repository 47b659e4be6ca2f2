/*
 * Turns a type name and a property table into a registered world object. The name map fills itself
 * from k_types on first use, and later registrations overwrite or extend it. create_stuff_by_type
 * looks the name up, runs the range check over the table, calls the creator and hands the result
 * to g_Group. malformed_property works on the raw text and is not called from
 * create_stuff_by_type, so the code that turns text into a table has to call it first.
 */
#include "game/world/stuff_factory.h"

#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxswitch.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/waddon.h"
#include "game/world/wanimate.h"
#include "game/world/wcreature.h"
#include "game/world/wgswitch.h"
#include "game/world/wparticle.h"
#include "game/world/wstore.h"
#include "game/world/wwalker.h"
#include "game/world/wwarrior.h"

namespace game::world {

namespace {

// Gives a class a plain function with the stuff_creator signature, so k_types can hold function
// pointers. The class needs a default constructor, because properties reach the object only after
// it is made.
template <class T>
gamengine::world::stuff* make() {
    return new T;
}
// Needs its own creator because the depth differs from the default 0: a switch starts at 10000, in
// front of its neighbours.
gamengine::world::stuff* make_switch_object() {
    auto* s = new wgswitch;
    s->depth = k_depth_front;
    return s;
}

// Properties a type reads at creation, and the ones that must not be negative.
struct type_entry {
    const char* name;
    stuff_creator create;
    const char* reads[16];         // null after the last
    const char* non_negative[8];
};

#define ADDON_ARGS "filename", "parent", "pos_type"

// One line per type the scripts create. Classes that land later add their
// line here (or call register_stuff_type from their own module).
const type_entry k_types[] = {
    {"wimage", make<wimage>, {ADDON_ARGS, "frame"}, {}},
    {"wcreature", make<wcreature>, {"shape", "direction"}, {}},
    {"wanimate", make<wanimate>, {ADDON_ARGS}, {}},
    {"wlabel", make<wlabel>, {ADDON_ARGS, "shadow", "font", "text", "color"}, {}},
    {"wgswitch", make_switch_object, {"type"}, {}},
    {"wghost", make<wghost>, {ADDON_ARGS}, {}},
    {"wstore", make<wstore>, {ADDON_ARGS, "fn", "path", "text", "color", "font", "Dx", "Dy"}, {}},
    {"wwalker", make<wwalker>, {"shape", "direction", "shadow", "weapon", "action", "emote", "horse", "fabao"}, {}},
    {"whwalker", make<whwalker>, {"shape", "direction", "shadow", "weapon", "action", "emote", "horse", "fabao"}, {}},
    {"wwarrior", make<wwarrior>, {"shape", "direction", "shadow", "weapon", "action", "emote", "horse", "fabao"}, {}},
    {"wparticle", make<wparticle>, {"num", "size", "type", "frame", "filename", "w", "h", "fullscreen"},
     {"num", "size", "frame", "w", "h"}},
    // Not one of the game's type names: the plain scriptable object, kept for
    // scripts and tools that place markers.
    {"stuffobject", make<stuffobject>, {}, {}},
};

#undef ADDON_ARGS

// What every world object reads.
constexpr const char* k_common[] = {"ID", "PyObj", "Hide", "Disable", "X", "Y", "Z"};

// Without an entry there is no list to check against, so such a type skips both the range check
// and the report of unread names.
struct registered {
    stuff_creator create = nullptr;
    const type_entry* entry = nullptr;  // null: registered by name alone
};

struct type_map {
    std::unordered_map<std::string, registered> creators;
    std::set<std::pair<std::string, std::string>> reported;  // unknown names already logged
    type_map() { fill(); }
    // Assigns by key, so it can run repeatedly: names from the table get their table creator back,
    // while names added through register_stuff_type that the table lacks stay.
    void fill() {
        for (const type_entry& e : k_types) creators[e.name] = {e.create, &e};
    }
};
// The map is built and filled inside the first call, so a registration made early from another
// module already finds the table's types and can replace them.
type_map& types() {
    static type_map map;
    return map;
}

// Unused slots are null and must be skipped, since comparing a string_view with a null pointer is
// undefined.
template <size_t N>
bool listed(const char* const (&names)[N], std::string_view name) {
    for (const char* n : names)
        if (n && name == n) return true;
    return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void register_stuff_types() { types().fill(); }

void register_stuff_type(std::string_view type, stuff_creator create) {
    types().creators[std::string(type)] = {create, nullptr};
}

bool stuff_type_known(std::string_view type) { return types().creators.count(std::string(type)) != 0; }

// Walks the text pair by pair. "X=5 Y='a b' color=FFEE00" passes X and Y, then stops at the bare
// word: the result is empty and *stopped_at is "color". "X=5px" returns "X", "foo bar" returns
// "foo", and "=5" returns "=".
std::string malformed_property(std::string_view text, std::string* stopped_at) {
    if (stopped_at) stopped_at->clear();
    text = text.substr(0, text.find('\0'));  // the parse stops at a NUL too
    size_t i = 0;
    const auto end = [&] { return i >= text.size() || text[i] == '\0'; };
    // A word ends at a blank, '=' or the end, so it may be empty; that is how a '=' without a name
    // in front is noticed below.
    const auto word_at = [&](size_t from) {
        size_t j = from;
        while (j < text.size() && text[j] != '\0' && !is_blank(text[j]) && text[j] != '=') ++j;
        return std::string(text.substr(from, j - from));
    };
    for (;;) {
        while (!end() && is_blank(text[i])) ++i;
        if (end()) return {};
        const size_t name_begin = i;
        const std::string name = word_at(i);
        i += name.size();
        while (!end() && is_blank(text[i])) ++i;
        if (end() || text[i] != '=') return name;
        if (name.empty()) return "=";
        ++i;
        while (!end() && is_blank(text[i])) ++i;
        if (end()) return name;
        const char c = text[i];
        if (c == '\'') {
            // There is no escape inside quotes: the next quote closes the value, and blanks and
            // '=' before it belong to the value.
            const size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return name;
            i = close + 1;
        } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
            ++i;
            while (!end() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
        } else {
            // A bare word is no value: the text ends here.
            if (stopped_at) *stopped_at = name;
            return {};
        }
        // A value runs up to a blank or the end ("X=5px" is not a number).
        if (!end() && !is_blank(text[i])) return name;
        (void)name_begin;
    }
}

// Goes through the whole table even after a fault is found, so unread names are still logged; the
// first negative value met is the one returned. For a wparticle with w=-1 that is "w", while a
// negative X passes because X is not in its non_negative list.
std::string out_of_range_property(const argument& args, std::string_view type) {
    type_map& map = types();
    const auto it = map.creators.find(std::string(type));
    if (it == map.creators.end() || it->second.entry == nullptr) return {};
    const type_entry& e = *it->second.entry;
    std::string bad;
    args.for_each([&](const std::string& name, const var& value) {
        // Tests integers alone: a value of another type under the same name is not judged here.
        if (bad.empty() && listed(e.non_negative, name) && value.type == var::type_int && value.as_int() < 0)
            bad = name;
        bool known = listed(e.reads, name);
        for (const char* c : k_common) known = known || name == c;
        // emplace reports second as true only for a pair not yet in the set, which keeps a script
        // that creates the same type each frame from flooding the log.
        if (!known && map.reported.emplace(std::string(type), name).second)
            log_printf("world", "create_stuff %.*s: property %s is not read, ignored", int(type.size()),
                       type.data(), name.c_str());
    });
    return bad;
}

// Checks run before the creator, so a refused creation has constructed nothing and leaves nothing
// to delete.
gamengine::world::stuff* create_stuff_by_type(const argument& args, std::string_view type) {
    using gamengine::world::g_Group;
    if (g_Group == nullptr) return nullptr;
    const auto it = types().creators.find(std::string(type));
    if (it == types().creators.end() || it->second.create == nullptr) return nullptr;
    // The iterator stays valid across this call, because the check adds to the reported set and
    // not to the creators.
    const std::string bad = out_of_range_property(args, type);
    if (!bad.empty()) {
        log_printf("world", "create_stuff %.*s: property %s out of range (%d)", int(type.size()), type.data(),
                   bad.c_str(), args.get(bad).as_int());
        return nullptr;
    }
    gamengine::world::stuff* object = it->second.create();
    if (object == nullptr) return nullptr;
    // The registry's answer is returned instead of the local pointer, because add can end in null
    // when init fails; object must not be used after this call.
    return g_Group->add(object, args.get("ID").as_int(), args);
}

}  // namespace game::world
