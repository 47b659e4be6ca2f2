/*
 * Maps colour indexes to console attributes and prints each stream's text in that stream's colour.
 * A flush makes its colour the process-wide current one, writes the text and puts the previous
 * colour back. Seven shared streams are built on first use, and an exit handler prints what they
 * still hold.
 */
#include "engine/zek/console.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/console.h"

namespace zek {

namespace {
constexpr int k_attributes[16] = {0, 4, 2, 1, 3, 5, 6, 7, 8, 12, 10, 9, 11, 13, 14, 15};
std::atomic<int> g_current_color{color_white};
}  // namespace

int console_attribute_of(int index) { return index >= 0 && index < 16 ? k_attributes[index] : -1; }

int current_color_index() { return g_current_color.load(std::memory_order_relaxed); }
void set_current_color_index(int index) { g_current_color.store(index, std::memory_order_relaxed); }

void set_console_color(int index) {
    const int attribute = console_attribute_of(index);
    if (attribute < 0) return;
    // Replaces the low four bits and keeps the background. With a current attribute of 0x17, index
    // 1 maps to 4 and gives 0x14.
    const int combined = attribute | (platform::console_attribute() & 0xF0);
    int error = 0;
    if (!platform::console_set_attribute(static_cast<std::uint16_t>(combined), &error)) {
        platform::console_write("SetColor Error : " + std::to_string(error) + "\n");
    }
}

void apply_current_color() {
    platform::console_flush();
    set_console_color(current_color_index());
}

ostream_cout::ostream_cout(int buffer_index) : ostringstream(10240), buffer_index_(buffer_index) {}

ostream_cout::~ostream_cout() {
    if (size() > 0) ostream_cout::flush();
}

void ostream_cout::flush() {
    c_str();
    const int previous = current_color_index();
    // When the colours already agree, the text is printed without touching the attribute.
    const bool change = color_ != previous;
    if (change) {
        set_current_color_index(color_);
        set_console_color(color_);
    }
    platform::console_write(view());
    if (change) {
        set_current_color_index(previous);
        set_console_color(previous);
    }
    platform::console_flush();
    clear();
}

namespace {
ostream_cout* g_sinks = nullptr;
void flush_sinks_at_exit() {
    for (int i = 0; i < 7; ++i)
        if (g_sinks[i].size() > 0) g_sinks[i].flush();
}
}  // namespace

ostream_cout& console(int buffer_index) {
    static ostream_cout* sinks = [] {
        // Never destroyed, so that lines written while the program ends still
        // print; what is pending at exit is flushed then.
        auto* s = static_cast<ostream_cout*>(::operator new(sizeof(ostream_cout) * 7));
        for (int i = 0; i < 7; ++i) new (s + i) ostream_cout(i);
        // Set before the handler is registered, because the handler reaches the streams through
        // this pointer.
        g_sinks = s;
        std::atexit(flush_sinks_at_exit);
        return s;
    }();
    // Bad indexes share sink 0, so the returned reference is valid for any argument.
    if (buffer_index < 0 || buffer_index > 6) buffer_index = 0;
    return sinks[buffer_index];
}

}  // namespace zek
