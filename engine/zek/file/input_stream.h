#pragma once
// A binary input stream on one file: the shared data stream of a pack, or
// the own stream of a loose file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zek {

class input_stream {
public:
    input_stream() = default;
    ~input_stream() { close(); }
    input_stream(const input_stream&) = delete;
    input_stream& operator=(const input_stream&) = delete;

    // err receives errno of a failed open.
    bool open(std::string_view path, int* err = nullptr);
    void close();
    bool is_open() const { return f_ != nullptr; }

    // whence: 0 from the start, 1 from the current position, 2 from the end.
    bool seek(int64_t pos, int whence);
    int64_t tell() const;
    size_t read(void* dst, size_t n);
    uint64_t size() const { return size_; }

private:
    std::FILE* f_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace zek
