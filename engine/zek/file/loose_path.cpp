#include "engine/zek/file/loose_path.h"

#include "engine/zek/file/pack_format.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zek {

namespace fs = std::filesystem;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Walks the path one component at a time, taking an exact match where one
// exists and otherwise the first entry that matches ignoring ASCII case.
std::string find_ignoring_case(const std::string& path) {
    fs::path p(path);
    fs::path at = p.is_absolute() ? p.root_path() : fs::path(".");
    fs::path built = p.is_absolute() ? p.root_path() : fs::path();
    for (const fs::path& part : p.relative_path()) {
        std::string want = part.string();
        if (want.empty() || want == ".") continue;
        std::error_code ec;
        if (want == ".." || fs::exists(at / part, ec)) {
            at /= part;
            built /= part;
            continue;
        }
        bool found = false;
        for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            std::string have = it->path().filename().string();
            if (ascii_iequal(have, want)) {
                at /= have;
                built /= have;
                found = true;
                break;
            }
        }
        if (!found) return {};
    }
    return built.string();
}

// fopen succeeds on a folder under glibc; a folder is not a file here.
std::FILE* open_file_only(const std::string& p) {
    errno = 0;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

}  // namespace

std::string os_path(std::string_view path) {
    std::string s(path);
    replace_separator(s, '\\', '/');
    return s;
}

std::FILE* open_loose(std::string_view path, int* err, uint64_t* size) {
    std::string p = os_path(path);
    std::FILE* f = open_file_only(p);
    int first_err = errno;
    if (!f && !p.empty()) {
        std::string other = find_ignoring_case(p);
        if (!other.empty() && other != p) {
            f = open_file_only(other);
            if (f) p = other;
        }
    }
    if (f && size) {
        // Measured beside the stream: seeking a stdio stream to its end
        // fills its buffer with the tail, which would hide a later shrink.
        std::error_code ec;
        uintmax_t n = fs::file_size(p, ec);
        *size = ec ? 0 : static_cast<uint64_t>(n);
    }
    if (err) *err = f ? 0 : (first_err ? first_err : ENOENT);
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
