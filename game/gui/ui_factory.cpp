/*
 * Builds widgets by type name from a set of named properties. A registry maps each name to a
 * creator function and the properties that creator reads; regist_uiobject() fills it with the
 * built-in types and has to run before they can be created. Property text is first walked for its
 * grammar, then parsed into an argument, checked against the type's property list and handed to
 * the creator. A caller that already has an argument skips the grammar step. Refusals return null
 * and leave nothing built.
 */
#include "game/gui/ui_factory.h"

#include <cstdlib>
#include <set>
#include <unordered_map>
#include <utility>

#include "game/gui/button.h"
#include "game/gui/exedit.h"
#include "game/gui/frame.h"
#include "game/gui/image.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/gui/rich_label.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"

namespace gamengine::gui {

namespace {

// A type registered with a null creator counts as known, yet both create_uiobject() forms return
// null for it.
struct ui_type {
    ui_creator create = nullptr;
    std::vector<ui_property> properties;
};

// The order vector exists because an unordered_map does not keep registration order; it holds each
// name once.
struct factory {
    std::unordered_map<std::string, ui_type> types;
    std::vector<std::string> order;
    // (type, property) pairs already logged as ignored.
    std::set<std::pair<std::string, std::string>> ignored_logged;
};

// Built on first use, so a registration made from another file's static initialiser still finds a
// constructed registry.
factory& the_factory() {
    static factory f;
    return f;
}

int num(const argument& a, const char* key) { return a.get(key).as_int(); }
const char* txt(const argument& a, const char* key) { return a.get(key).as_string(); }
std::uint16_t col(const argument& a, const char* key) { return a.get(key).as_color(); }

// ---- the creators ------------------------------------------------------------

uiobject* make_button(const argument& a) { return new button(txt(a, "filename"), txt(a, "path")); }
// Like the other creators, this returns a bare new object that nothing here keeps, so it is up to
// the caller to hold on to it.
uiobject* make_image(const argument& a) { return new image(txt(a, "filename"), txt(a, "path")); }
uiobject* make_animate(const argument& a) { return new animate(txt(a, "filename"), txt(a, "path")); }

uiobject* make_panel(const argument& a) {
    // A container never raises, whatever can_raise says.
    if (num(a, "is_container") != 0) return new panel(txt(a, "name"), true, false);
    return new panel(txt(a, "name"), false, num(a, "can_raise") != 0);
}

uiobject* make_label(const argument& a) { return new label(txt(a, "string"), col(a, "color"), num(a, "font_id")); }
uiobject* make_rect_label(const argument& a) {
    return new rect_label(num(a, "w"), num(a, "h"), txt(a, "string"), col(a, "color"), num(a, "font_id"));
}
uiobject* make_clickable_label(const argument& a) {
    return new clickable_label(txt(a, "string"), col(a, "color"), num(a, "font_id"));
}
uiobject* make_rect_click_label(const argument& a) {
    return new rect_click_label(num(a, "w"), num(a, "h"), txt(a, "string"), col(a, "color"), num(a, "font_id"));
}
uiobject* make_box(const argument& a) { return new box(num(a, "width"), num(a, "height"), col(a, "color")); }

// The match is exact and case-sensitive: "password" and "number" select their styles, and anything
// else, such as "Password", falls back to the normal style.
int edit_style_of(const argument& a) {
    const std::string_view s = txt(a, "style");
    if (s == "password") return edit_password;
    if (s == "number") return edit_number;
    return edit_normal;
}
uiobject* make_edit(const argument& a) {
    return new exedit(num(a, "width"), num(a, "height"), col(a, "color"), edit_style_of(a), num(a, "font_id"));
}
uiobject* make_multiedit(const argument& a) {
    return new multiedit(num(a, "width"), num(a, "height"), col(a, "color"), edit_style_of(a), num(a, "font_id"));
}
uiobject* make_border(const argument& a) {
    return new border(num(a, "thick"), num(a, "width"), num(a, "height"), col(a, "box_color"),
                      col(a, "border_color"));
}
uiobject* make_arcborder(const argument& a) {
    return new arcborder(num(a, "width"), num(a, "height"), col(a, "box_color"), col(a, "border_color"));
}
uiobject* make_rich_label(const argument& a) {
    return new rich_label(num(a, "width"), col(a, "color"), num(a, "font_id"));
}
uiobject* make_rich_rect(const argument& a) {
    return new rich_rect(num(a, "width"), num(a, "height"), col(a, "color"), num(a, "font_id"));
}
uiobject* make_rich_line(const argument& a) {
    return new rich_line(num(a, "width"), num(a, "height"), col(a, "color"), num(a, "font_id"));
}

using P = ui_prop;
// Copying an initializer_list shares its array instead of copying the elements. At namespace scope
// these arrays live as long as the program, so the entries of k_table can refer to them.
const std::initializer_list<ui_property> k_picture_props = {{"filename", P::text}, {"path", P::text}};
const std::initializer_list<ui_property> k_text_props = {
    {"string", P::text}, {"color", P::colour}, {"font_id", P::number}};
const std::initializer_list<ui_property> k_rect_text_props = {
    {"w", P::size}, {"h", P::size}, {"string", P::text}, {"color", P::colour}, {"font_id", P::number}};
const std::initializer_list<ui_property> k_edit_props = {{"width", P::size},
                                                         {"height", P::size},
                                                         {"color", P::colour},
                                                         {"style", P::text},
                                                         {"font_id", P::number}};
const std::initializer_list<ui_property> k_rich_props = {
    {"width", P::size}, {"height", P::size}, {"color", P::colour}, {"font_id", P::number}};

// The property list has to name every key the creator reads. A key left out is logged as ignored
// and misses the size check, even though the creator still reads it. It works the other way too:
// make_rich_label() reads no height, so its list has none and a height given there is logged.
struct table_entry {
    const char* name;
    ui_creator create;
    std::initializer_list<ui_property> properties;
};

// The built-in types, in registration order. A widget type living in
// another file adds its line here (or calls regist_uiobject_type).
const table_entry k_table[] = {
    {"button", make_button, k_picture_props},
    {"panel", make_panel, {{"can_raise", P::number}, {"name", P::text}, {"is_container", P::number}}},
    {"image", make_image, k_picture_props},
    {"label", make_label, k_text_props},
    {"rect_label", make_rect_label, k_rect_text_props},
    {"clickable_label", make_clickable_label, k_text_props},
    {"rect_clickable_label", make_rect_click_label, k_rect_text_props},
    {"box", make_box, {{"width", P::size}, {"height", P::size}, {"color", P::colour}}},
    {"edit", make_edit, k_edit_props},
    {"exedit", make_edit, k_edit_props},
    {"multiedit", make_multiedit, k_edit_props},
    {"border",
     make_border,
     {{"width", P::size},
      {"height", P::size},
      {"thick", P::size},
      {"box_color", P::colour},
      {"border_color", P::colour}}},
    {"arcborder",
     make_arcborder,
     {{"width", P::size}, {"height", P::size}, {"box_color", P::colour}, {"border_color", P::colour}}},
    {"animate", make_animate, k_picture_props},
    {"rich_label", make_rich_label, {{"width", P::size}, {"color", P::colour}, {"font_id", P::number}}},
    {"rich_rect", make_rich_rect, k_rich_props},
    {"rich_line", make_rich_line, k_rich_props},
};

// ---- the property text check ----------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct checked_pair {
    std::string name;
    bool quoted = false;
    std::string text;  // the value's text (quoted: without the quotes)
};

// Walks the text with the property grammar; the pairs, or the reason the
// text is refused. A bare word as a value ends the text there (the pairs
// before it count); its pair's name goes to *stopped_at.
std::string split_pairs(std::string_view text, std::vector<checked_pair>* out, std::string* stopped_at = nullptr) {
    // A string_view can hold a zero byte in its middle; the text counts only up to the first one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::size_t pos = 0;
    auto skip = [&] {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
    };
    for (;;) {
        skip();
        if (pos >= text.size()) return {};
        const std::size_t begin = pos;
        while (pos < text.size() && !is_blank(text[pos]) && text[pos] != '=') ++pos;
        checked_pair pair;
        pair.name.assign(text.substr(begin, pos - begin));
        // Blanks are allowed on both sides of the '=', so "width = 100" reads the same as
        // "width=100".
        skip();
        if (pos >= text.size() || text[pos] != '=') {
            if (pair.name.empty()) return "property text: a value without a name";
            return "property '" + pair.name + "': no '=' after the name";
        }
        ++pos;
        if (pair.name.empty()) return "property text: a value without a name";
        skip();
        // There is no escape for a quote inside the value: the next one ends it. No blank is
        // needed after the closing quote, so "string='a'color=5" gives two pairs.
        if (pos < text.size() && text[pos] == '\'') {
            const std::size_t value_begin = ++pos;
            while (pos < text.size() && text[pos] != '\'') ++pos;
            if (pos >= text.size()) return "property '" + pair.name + "': quote not closed";
            pair.quoted = true;
            pair.text.assign(text.substr(value_begin, pos - value_begin));
            ++pos;
        } else if (pos < text.size() &&
                   (text[pos] == '+' || text[pos] == '-' || (text[pos] >= '0' && text[pos] <= '9'))) {
            // The first character, digit or sign, is taken unseen by the loop, so a sign counts
            // only in front. "width=12px" stops at 'p', which is not a blank, and the whole text
            // is refused.
            const std::size_t value_begin = pos++;
            while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.')) ++pos;
            pair.text.assign(text.substr(value_begin, pos - value_begin));
            if (pos < text.size() && !is_blank(text[pos]))
                return "property '" + pair.name + "': '" + std::string(text.substr(value_begin)) +
                       "' is not a number";
        } else {
            // An empty return means success, so the text is accepted up to here. In "font_id=2
            // color=red width=5" only font_id becomes a pair and *stopped_at is "color". A name
            // with nothing after its '=' ends here as well.
            if (stopped_at) *stopped_at = pair.name;
            return {};
        }
        out->push_back(std::move(pair));
    }
}

// The pointer stays valid when more types are registered, since an unordered_map does not move its
// elements on growth and nothing here erases one. Registering the same name again changes what it
// points to.
const ui_type* find_type(std::string_view name) {
    const auto& types = the_factory().types;
    const auto it = types.find(std::string(name));
    return it == types.end() ? nullptr : &it->second;
}

const ui_property* find_property(const ui_type& t, std::string_view name) {
    for (const ui_property& p : t.properties)
        if (name == p.name) return &p;
    return nullptr;
}

// Logs a type and property pair once per run, so a widget created again and again does not flood
// the log. The size test comes first so that a full set takes no further entry; from then on new
// pairs go unlogged.
void log_ignored(std::string_view type, const std::string& name) {
    auto& logged = the_factory().ignored_logged;
    // Bounded: a script inventing names cannot grow the set without end.
    if (logged.size() >= 4096 || !logged.emplace(std::string(type), name).second) return;
    log_printf("ui", "create_uiobject %.*s: property '%s' is not read, ignored", int(type.size()), type.data(),
               name.c_str());
}

// Range checks and the ignored names of a parsed table.
std::string check_table(const argument& args, std::string_view type, const ui_type& t) {
    // Only the first error is kept. The callback returns nothing and so cannot end the walk; the
    // test on error turns the remaining calls into no-ops, which also means names after a bad size
    // are not logged.
    std::string error;
    args.for_each([&](const auto& name, const var& value) {
        if (!error.empty()) return;
        const std::string key(name);
        const ui_property* p = find_property(t, key);
        if (p == nullptr) {
            log_ignored(type, key);
            return;
        }
        // Only the size kind has a range. Numbers, colours and texts pass on to the creator as
        // they are, and a size that is absent is not reported, because only the entries present
        // are walked.
        if (p->kind != ui_prop::size) return;
        if (value.type != var::type_int && value.type != var::type_string) {
            error = "property '" + key + "': not a number";
            return;
        }
        // Widened to long long so that a large number held as text is compared before anything
        // narrows it. The text "120" gives 120; text that does not begin with a number gives 0,
        // which is in range.
        const long long v = value.type == var::type_int ? static_cast<long long>(value.payload)
                                                         : std::atoll(value.as_string());
        // Both ends are allowed: 0 passes and so does k_max_ui_size, while -1 is refused.
        if (v < 0 || v > k_max_ui_size)
            error = "property '" + key + "': " + std::to_string(v) + " is not a size (0.." +
                    std::to_string(k_max_ui_size) + ")";
    });
    return error;
}

}  // namespace

void regist_uiobject_type(std::string_view name, ui_creator create, std::initializer_list<ui_property> properties) {
    factory& f = the_factory();
    const std::string key(name);
    // Registering a known name replaces its creator and properties but keeps its place in the
    // order. The properties are copied into the vector, so the caller's list may be a temporary.
    auto [it, added] = f.types.try_emplace(key);
    it->second.create = create;
    it->second.properties.assign(properties.begin(), properties.end());
    if (added) f.order.push_back(key);
}

void regist_uiobject() {
    // A second call adds no duplicates, but it puts the built-in creators back over any registered
    // since under the same names.
    for (const table_entry& e : k_table) regist_uiobject_type(e.name, e.create, e.properties);
}

bool uiobject_type_known(std::string_view name) { return find_type(name) != nullptr; }

std::vector<std::string> uiobject_type_names() { return the_factory().order; }

uiobject* create_uiobject(const argument& args, std::string_view type) {
    const ui_type* t = find_type(type);
    // An unknown type gives null without a log line; a refused property gives null with one.
    if (t == nullptr || t->create == nullptr) return nullptr;
    if (const std::string error = check_table(args, type, *t); !error.empty()) {
        log_printf("ui", "create_uiobject %.*s refused: %s", int(type.size()), type.data(), error.c_str());
        return nullptr;
    }
    return t->create(args);
}

// Returns an empty string when the text is acceptable. It builds no widget but does log ignored
// names, and a pair logged here will not be logged again by a later create.
std::string check_property_text(std::string_view property_text, std::string_view type) {
    std::vector<checked_pair> pairs;
    std::string error = split_pairs(property_text, &pairs);
    if (!error.empty()) return error;
    const ui_type* t = find_type(type);
    // For an unknown type only the grammar can be checked, so well-formed text passes.
    if (t == nullptr) return {};
    const argument args(property_text);
    return check_table(args, type, *t);
}

// Here *error may be null and is written only on failure, so a caller reusing one string must
// clear it between calls.
uiobject* create_uiobject(std::string_view property_text, std::string_view type, std::string* error) {
    const ui_type* t = find_type(type);
    if (t == nullptr || t->create == nullptr) {
        if (error) *error = "unknown widget type '" + std::string(type) + "'";
        return nullptr;
    }
    std::vector<checked_pair> pairs;
    std::string stopped;
    std::string reason = split_pairs(property_text, &pairs, &stopped);
    const argument args(property_text);
    // A grammar error takes precedence: the table is checked only when the walk found nothing
    // wrong.
    if (reason.empty()) reason = check_table(args, type, *t);
    if (!reason.empty()) {
        log_printf("ui", "create_uiobject %.*s refused: %s", int(type.size()), type.data(), reason.c_str());
        if (error) *error = reason;
        return nullptr;
    }
    // A bare word does not refuse the widget. It is logged, because the pairs from there on were
    // not walked, and creation goes ahead.
    if (!stopped.empty())
        log_printf("ui", "create_uiobject %.*s: the property text ends at '%s' (its value is a bare word)",
                   int(type.size()), type.data(), stopped.c_str());
    return t->create(args);
}

}  // namespace gamengine::gui
