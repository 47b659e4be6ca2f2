/*
 * Makes folder chains, copies and reads files, and offers small string and rectangle helpers. Both
 * folder functions turn backslashes into slashes and then share make_chain, and file_copy calls
 * make_parent_dirs before it opens anything. Nothing is kept between calls, and failures are
 * reported through return values.
 */
#include "game/misc/file_util.h"

#include <cctype>

#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace files = platform::files;

// Makes each folder of "a/b/c" in turn; a leading '/' stands for the root.
int make_chain(const std::string& path) {
    std::string prefix;
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        prefix = "/";
        pos = 1;
    }
    for (;;) {
        // For "/a/b" the prefix starts as "/", then grows to "/a" and "/a/b", each tested and made
        // in turn. For "/" alone the part is empty and only the root is tested.
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        prefix.append(path, pos, end - pos);
        // Another thread may make the folder between the test and the making.
        if (!files::is_directory(prefix)) {
            files::make_dir(prefix);
            // This second test decides, not the result of make_dir, so a folder made meanwhile by
            // another thread counts as success.
            if (!files::is_directory(prefix)) return -1;
        }
        if (end == path.size()) break;
        prefix += '/';
        pos = end + 1;
    }
    return 0;
}

std::string slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace

int make_parent_dirs(const std::string& file_path) {
    const std::string path = slashed(file_path);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    // For "/file" the text before the slash is empty, so the root is named explicitly.
    return make_chain(slash == 0 ? std::string("/") : path.substr(0, slash));
}

int make_dir_chain(const std::string& folder_path) {
    const std::string path = slashed(folder_path);
    if (path.empty()) return -1;
    return make_chain(path);
}

std::string current_dir_slash() {
    std::string dir = platform::current_dir();
    if (dir.empty()) return {};
    return dir + "/";
}

bool file_copy(const std::string& destination, const std::string& source) {
    // The result is not checked: a missing folder shows up when the destination fails to open. The
    // folders are made even if the source turns out not to exist.
    make_parent_dirs(destination);
    std::FILE* in = files::open(source, "rb");
    if (!in) return false;
    std::FILE* out = files::open(destination, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    // fread answers 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // Closing writes out what is still buffered, so a full disk may be noticed only here. A failed
    // copy leaves the partial destination in place.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text keeps a replacement of "a" by "aa" from matching its own
        // output.
        pos += to.size();
    }
}

bool read_file_to_string(std::string& text, std::FILE* file) {
    text.clear();
    if (!file || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    text.resize(static_cast<size_t>(length));
    const size_t got = length > 0 ? std::fread(text.data(), 1, text.size(), file) : 0;
    // Drops the zero bytes that resize added beyond what was really read.
    text.resize(got);
    return got == static_cast<size_t>(length);
}

void to_lower(std::string& text) {
    // tolower is undefined for negative values other than EOF, so bytes from 128 up must go in as
    // unsigned.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool rect_contains(const rect_i& rect, const point_i& point) {
    // Summed in 64 bits because left + width can exceed the 32-bit range. With left 10 and width
    // 5, x from 10 to 14 is inside; a width of 0 or below contains nothing.
    const std::int64_t right = static_cast<std::int64_t>(rect.left) + rect.width;
    const std::int64_t bottom = static_cast<std::int64_t>(rect.top) + rect.height;
    return point.x >= rect.left && point.x < right && point.y >= rect.top && point.y < bottom;
}
