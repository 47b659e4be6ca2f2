#pragma once
// zek::stream: the growable text buffer every message of the pack library is
// composed in, and zek::ostringstream, the buffer of one log line.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace zek {

class stream {
public:
    // An owned buffer of this many bytes that grows as text is appended.
    explicit stream(int capacity = 1024);
    // A caller's fixed buffer: it never grows, text that does not fit is
    // dropped and the error flag set.
    stream(char* buffer, int capacity);
    virtual ~stream();
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;

    stream& operator<<(const char* text);
    stream& operator<<(const std::string& text) { return append(text.data(), text.size()); }
    stream& operator<<(std::string_view text) { return append(text.data(), text.size()); }
    stream& operator<<(bool value);
    stream& operator<<(char c) { return append(&c, 1); }
    template <std::signed_integral T>
        requires(!std::same_as<T, char> && !std::same_as<T, signed char>)
    stream& operator<<(T value) { return append_signed(static_cast<long long>(value)); }
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, unsigned char> && !std::same_as<T, char8_t>)
    stream& operator<<(T value) { return append_unsigned(static_cast<unsigned long long>(value)); }
    stream& operator<<(double value);  // "%f": six decimals
    stream& operator<<(stream& (*manip)(stream&)) { return manip(*this); }

    stream& append(const char* data, size_t size);

    // Hands the text on: nothing here; the console stream prints it.
    virtual void flush() {}
    virtual void set_color(int) {}

    // The text so far, terminated by a 0 byte (there is always room for it).
    const char* c_str();
    std::string_view view() const { return {buffer_, static_cast<size_t>(size_)}; }
    std::string str() const { return std::string(view()); }
    int size() const { return size_; }
    int capacity() const { return capacity_; }
    bool error() const { return error_; }
    bool owns_buffer() const { return owns_; }
    void clear() { size_ = 0; }

private:
    bool reserve_for(size_t n);
    stream& append_signed(long long v);
    stream& append_unsigned(unsigned long long v);

    char* buffer_ = nullptr;
    int size_ = 0;
    int capacity_ = 0;
    bool error_ = false;
    bool owns_ = false;
};

// End of line: appends '\n', then flushes.
stream& endl(stream& s);

// The message buffer of one log line.
class ostringstream : public stream {
public:
    ostringstream() : stream(1024) {}

protected:
    explicit ostringstream(int capacity) : stream(capacity) {}
};

}  // namespace zek
