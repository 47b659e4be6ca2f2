/*
 * Wraps one stdio file whose size is taken once, at opening. On a closed stream seek, tell and
 * read answer false, -1 and 0.
 */
#include "engine/zek/file/input_stream.h"

#include "engine/zek/file/loose_path.h"

namespace zek {

bool input_stream::open(std::string_view path, int* err) {
    close();
    f_ = open_loose(path, err, &size_);
    return f_ != nullptr;
}

void input_stream::close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    size_ = 0;
}

bool input_stream::seek(int64_t pos, int whence) {
    if (!f_) return false;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    return std::fseek(f_, static_cast<long>(pos), w) == 0;
}

int64_t input_stream::tell() const { return f_ ? static_cast<int64_t>(std::ftell(f_)) : -1; }

size_t input_stream::read(void* dst, size_t n) {
    if (!f_ || n == 0) return 0;
    size_t got = std::fread(dst, 1, n, f_);
    // A short read sets the end-of-file or error flag; clearing it lets later reads try again.
    if (got < n) std::clearerr(f_);
    return got;
}

}  // namespace zek
