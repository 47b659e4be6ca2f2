/*
 * Composes text in a char buffer that is either owned and growing or a caller's fixed block. The
 * formatting operators turn a value into bytes and end in append, which gets room from
 * reserve_for, copies and advances size_. A piece that doesn't fit is dropped whole and sets
 * error_, which stays set even though later, shorter pieces may still go in.
 */
#include "engine/zek/stream.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace zek {

stream::stream(int capacity) : owns_(true) {
    if (capacity < 1) capacity = 1;
    buffer_ = new (std::nothrow) char[static_cast<size_t>(capacity)];
    if (buffer_) {
        capacity_ = capacity;
    } else {
        // capacity_ stays 0, so the next append finds no room and reserve_for tries the allocation
        // again.
        error_ = true;
        owns_ = true;
    }
}

stream::stream(char* buffer, int capacity) : buffer_(buffer), capacity_(buffer && capacity > 0 ? capacity : 0) {
    // With no usable bytes the pointer is dropped too, so c_str returns "" instead of writing a 0
    // into the block.
    if (capacity_ == 0) buffer_ = nullptr;
}

stream::~stream() {
    if (owns_) delete[] buffer_;
}

// A text of n bytes fits when n is less than the free space, so that one byte
// always stays free for the terminating 0. Otherwise an owned buffer grows to
// the larger of twice its capacity and the text so far + n + 4.
bool stream::reserve_for(size_t n) {
    const size_t free_bytes = static_cast<size_t>(capacity_ - size_);
    if (n < free_bytes) return true;
    if (!owns_) return false;
    // With capacity 1024 and size 1000, n = 24 already grows: needed is 1028 and doubling gives
    // 2048. n = 2000 needs 3004, which wins over 2048.
    const size_t needed = static_cast<size_t>(size_) + n + 4;
    size_t grown = static_cast<size_t>(capacity_) * 2;
    if (grown < needed) grown = needed;
    // Sizes are held in int, so a doubling beyond INT_MAX is cut back to it as long as the text
    // itself still fits.
    if (grown > static_cast<size_t>(INT_MAX)) {
        if (needed > static_cast<size_t>(INT_MAX)) return false;
        grown = static_cast<size_t>(INT_MAX);
    }
    char* fresh = new (std::nothrow) char[grown];
    if (!fresh) return false;
    if (size_ > 0) std::memcpy(fresh, buffer_, static_cast<size_t>(size_));
    delete[] buffer_;
    buffer_ = fresh;
    capacity_ = static_cast<int>(grown);
    return true;
}

stream& stream::append(const char* data, size_t n) {
    if (n == 0) return *this;
    if (!reserve_for(n)) {
        error_ = true;
        return *this;
    }
    std::memcpy(buffer_ + size_, data, n);
    size_ += static_cast<int>(n);
    return *this;
}

stream& stream::operator<<(const char* text) {
    if (!text) return *this;
    return append(text, std::strlen(text));
}

stream& stream::operator<<(bool value) { return append(value ? "1" : "0", 1); }

stream& stream::append_signed(long long v) {
    char scratch[32];
    const int n = std::snprintf(scratch, sizeof scratch, "%lld", v);
    return append(scratch, static_cast<size_t>(n));
}

stream& stream::append_unsigned(unsigned long long v) {
    char scratch[32];
    const int n = std::snprintf(scratch, sizeof scratch, "%llu", v);
    return append(scratch, static_cast<size_t>(n));
}

stream& stream::operator<<(double value) {
    // The largest doubles print 309 digits before the point.
    char scratch[400];
    int n = std::snprintf(scratch, sizeof scratch, "%f", value);
    if (n < 0) return *this;
    // snprintf returns the length it wanted, so a cut text must be limited to the 399 bytes really
    // written.
    if (static_cast<size_t>(n) >= sizeof scratch) n = static_cast<int>(sizeof scratch) - 1;
    return append(scratch, static_cast<size_t>(n));
}

const char* stream::c_str() {
    if (!buffer_) return "";
    // size_ stays below capacity_, so this index is in bounds. The 0 isn't counted, and the next
    // append overwrites it.
    buffer_[size_] = '\0';
    return buffer_;
}

stream& endl(stream& s) {
    s.append("\n", 1);
    s.flush();
    return s;
}

}  // namespace zek
