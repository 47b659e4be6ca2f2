#include "engine/zek/file/loose_path.h"

#include "platform/files.h"

#include <cerrno>

namespace zek {

std::FILE* open_loose(std::string_view path, int* err, uint64_t* size) {
    errno = 0;
    std::FILE* f = path.empty() ? nullptr : platform::files::open(path, "rb");
    if (err) *err = f ? 0 : (errno ? errno : ENOENT);
    if (f && size) {
        // Measured beside the stream: seeking a stdio stream to its end
        // fills its buffer with the tail, which would hide a later shrink.
        platform::files::find_record rec;
        *size = platform::files::stat(path, rec) ? rec.size : 0;
    }
    return f;
}

bool read_loose_file(std::string_view path, std::string& out) {
    uint64_t n = 0;
    std::FILE* f = open_loose(path, nullptr, &n);
    if (!f) return false;
    out.resize(static_cast<size_t>(n));
    bool ok = n == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

}  // namespace zek
