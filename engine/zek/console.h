#pragma once
// Console output of the pack library: colour indexes 0..15 and the console
// stream that prints a composed text in its colour.
#include "engine/zek/stream.h"

namespace zek {

// Colour indexes (the console's foreground attributes by index).
enum console_color {
    color_black = 0, color_red, color_green, color_blue, color_cyan, color_magenta, color_yellow,
    color_white, color_grey, color_light_red, color_light_green, color_light_blue, color_light_cyan,
    color_light_magenta, color_light_yellow, color_bright_white,
};

// The console attribute of a colour index; -1 for an index outside 0..15.
int console_attribute_of(int index);

// The process-wide current colour index (7 at start).
int current_color_index();
void set_current_color_index(int index);

// Sets the console attribute of the index, keeping the background bits of
// the current attribute. Indexes above 15 are ignored.
void set_console_color(int index);
// Flushes pending standard output, then sets the current colour index's
// attribute.
void apply_current_color();

// A console stream: flush() prints the text in the stream's colour.
class ostream_cout : public ostringstream {
public:
    explicit ostream_cout(int buffer_index = 0);
    ~ostream_cout() override;

    void flush() override;
    void set_color(int index) override { color_ = index; }
    int color() const { return color_; }
    int buffer_index() const { return buffer_index_; }

private:
    int color_ = color_white;
    int buffer_index_ = 0;
};

// The seven shared console sinks (buffer indexes 0..6; others give sink 0).
ostream_cout& console(int buffer_index = 0);

}  // namespace zek
