#pragma once
// argument: the table of named values that widgets and world objects read
// their script-given properties from, parsed once from a property text such
// as  name='chat' width=200 color='FFEE00'  and changed pair by pair later.
//
// Property text: pairs  name=value  separated by blanks or tabs. A value is a
// quoted text ('...', no escapes, blanks and '=' allowed inside) or a number
// (optional sign, then digits and '.'; the '.' is passed over, so 1.5 gives
// 15). The parse stops at the first thing it cannot read and keeps the pairs
// read before: a bare word, a missing '=', an empty name, an unclosed quote.
#include "engine/zek/string_map.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "game/misc/var.h"

class argument {
public:
    argument() = default;
    explicit argument(std::string_view text) { parse(text); }

    // Reads the pairs of the text in order into the table; a later pair with
    // the same name replaces the earlier one. Stops at the end of the text or
    // at its first NUL.
    void parse(std::string_view text);

    // Finds or makes the entry for the name. Its type becomes the value's
    // type; unless that is none the payload is copied, and a string's text is
    // copied too (other types leave the entry's cached text as it was).
    void set(std::string_view name, const var& value);

    // The stored value, or the shared none value when the name is missing.
    const var& get(std::string_view name) const;
    // The stored value to change in place (var::to_point), or null.
    var* find(std::string_view name);

    bool has(std::string_view name) const { return map_.find(name) != map_.end(); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void clear() { map_.clear(); }

    template <class F>
    void for_each(F&& f) const {
        for (const auto& [name, value] : map_) f(name, value);
    }

private:
    zek::string_map<var> map_;
};

// The program's string hash, by which world command and attribute names are
// compared: h = h * 31 + c over the bytes taken as signed chars, from 0, with
// 32-bit wrap-around.
int32_t hash_string(std::string_view text);
