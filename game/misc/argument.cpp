/*
 * Turns a property text into a table of named values and looks them up. argument::parse gives the
 * table to a property_parser, whose next_pair moves one cursor forward and stores each finished
 * pair through argument::set, until it answers false. Because set writes into an entry that
 * already exists, parsing a second text merges it into the table. hash_string works on its own and
 * does not touch the table.
 */
#include "game/misc/argument.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

class property_parser {
public:
    explicit property_parser(std::string_view text) : text_(text) {}

    // Reads one pair into the table; false when the parse ends.
    bool next_pair(argument& table) {
        skip_blanks();
        const size_t name_begin = pos_;
        while (!at_end() && !is_blank(peek()) && peek() != '=') ++pos_;
        // Reached with only blanks left, or with a last word that has no '=' after it; both end
        // the parse.
        if (at_end()) return false;
        const std::string_view name = text_.substr(name_begin, pos_ - name_begin);
        skip_blanks();
        // take has moved past the wrong character, which does no harm because parse stops at the
        // first false.
        if (take() != '=') return false;
        if (name.empty()) return false;
        skip_blanks();
        const char c = peek();
        if (c == '\'') {
            ++pos_;
            const size_t begin = pos_;
            while (!at_end() && peek() != '\'') ++pos_;
            // An unclosed quote ends the parse before set is called, so the name gets no half-read
            // value.
            if (at_end()) return false;
            table.set(name, var::from_string(text_.substr(begin, pos_ - begin)));
            ++pos_;
            return true;
        }
        if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
            // No blank is needed after a number: a=1b=2 gives both pairs, since reading stops at
            // the b.
            table.set(name, var::from_int(read_number()));
            return true;
        }
        return false;
    }

private:
    // A NUL counts as the end everywhere, even inside a quoted text.
    bool at_end() const { return pos_ >= text_.size() || text_[pos_] == '\0'; }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    char take() {
        const char c = peek();
        if (!at_end()) ++pos_;
        return c;
    }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    // Sign, then digits and '.', gathered in unsigned 32-bit arithmetic:
    // the value keeps the 32-bit meaning property texts always had, and a
    // long digit run wraps instead of overflowing.
    int32_t read_number() {
        // For -1.5 the sign is taken, v becomes 1, the '.' is passed over and v becomes 15, so the
        // result is -15. A sign with no digits gives 0.
        bool negative = false;
        if (peek() == '+' || peek() == '-') negative = take() == '-';
        uint32_t v = 0;
        for (;;) {
            const char c = peek();
            if (c >= '0' && c <= '9')
                v = v * 10u + static_cast<uint32_t>(c - '0');
            else if (c != '.')
                break;
            ++pos_;
        }
        // Negating while still unsigned lets -2147483648 come out right, where negating a signed
        // value would overflow.
        if (negative) v = 0u - v;
        return static_cast<int32_t>(v);
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

void argument::parse(std::string_view text) {
    property_parser parser(text);
    while (parser.next_pair(*this)) {
    }
}

void argument::set(std::string_view name, const var& value) {
    auto it = map_.find(name);
    // A std::string is built for the name only when a new entry is needed.
    if (it == map_.end()) it = map_.emplace(std::string(name), var{}).first;
    var& entry = it->second;
    entry.type = value.type;
    if (value.type == var::type_none) return;
    entry.payload = value.payload;
    if (value.type == var::type_string) entry.text = value.text;
}

const var& argument::get(std::string_view name) const {
    const auto it = map_.find(name);
    return it == map_.end() ? var::none() : it->second;
}

var* argument::find(std::string_view name) {
    const auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
}

int32_t hash_string(std::string_view text) {
    uint32_t h = 0;
    // The cast through signed char makes the result the same whether plain char is signed or not:
    // byte 0xE9 counts as -23. For "ab" the steps are 97, then 97 * 31 + 98 = 3105.
    for (const char c : text) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int32_t>(h);
}
