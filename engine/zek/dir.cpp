/*
 * Walks folder trees through the platform's file search and builds folder chains, with one small
 * callback for clearing read-only flags and one for deleting. A walk lists one folder through
 * list_dir, hands the matches to the callback, then opens a second search for subfolders and
 * recurses. Paths are joined here by text, so the prefix built from the folder decides what a
 * callback sees.
 */
#include "engine/zek/dir.h"

#include "engine/zek/log.h"

namespace zek {

namespace files = platform::files;

namespace {

// An empty folder must give an empty prefix: a lone backslash would turn bare names into paths
// from the root.
std::string prefix_of(const std::string& folder) { return folder.empty() ? folder : folder + '\\'; }

}  // namespace

std::string strip_trailing_slash(std::string_view text) {
    if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return std::string(text);
}

bool list_dir(std::string_view folder, std::string_view wildcard, const dir_callback& cb, int flags) {
    const std::string prefix = prefix_of(strip_trailing_slash(folder));
    files::search s;
    find_record e;
    if (!s.first(prefix + std::string(wildcard), e)) return false;
    do {
        // In a do-while, continue still evaluates s.next(e), so a skipped entry moves the search
        // on.
        if (!e.name.empty() && e.name[0] == '.') continue;
        if (e.directory && !(flags & walk_dirs)) continue;
        if (!cb(prefix + e.name, e)) break;
    } while (s.next(e));
    s.close();
    return true;
}

bool walk_dir(std::string_view folder, std::string_view wildcard, const dir_callback& cb, int flags) {
    // The result is dropped on purpose: a folder without a match can still hold subfolders that
    // have some.
    list_dir(folder, wildcard, cb, flags);
    if (flags & walk_subdirs) {
        const std::string prefix = prefix_of(strip_trailing_slash(folder));
        files::search s;
        find_record e;
        if (s.first(prefix + "*.", e)) {
            do {
                if (!e.directory || e.name.empty() || e.name[0] == '.') continue;
                // Each level has its own search and record, so the outer search resumes where it
                // stood once the recursion returns. Walking "d" for "*.txt" gives d\a.txt before
                // d\s\b.txt.
                walk_dir(prefix + e.name, wildcard, cb, flags);
            } while (s.next(e));
        }
        s.close();
    }
    return true;
}

bool walk_all_files(std::string_view folder, const dir_callback& cb, int flags) {
    return walk_dir(folder, "*.*", cb, flags);
}

bool find_exists(std::string_view path_or_wildcard) {
    files::search s;
    find_record e;
    return s.first(path_or_wildcard, e);
}

bool finded_remove_readonly(const std::string& path, const find_record&) {
    if (!files::set_readonly(path, false)) {
        ZEK_CHECK_LINE("file\\dir", 72, "zek::finded_remove_readonly", "rt == 0");
        return false;
    }
    return true;
}

bool remove_readonly_walk(std::string_view folder) {
    walk_all_files(folder, finded_remove_readonly, walk_subdirs);
    return true;
}

bool delete_file_callback(const std::string& path, const find_record&) { return files::remove_file(path); }

bool remove_files_walk(std::string_view folder, std::string_view wildcard) {
    walk_dir(folder, wildcard, delete_file_callback, walk_subdirs | walk_dirs);
    return true;
}

bool is_file(std::string_view path, int* error) {
    if (!files::exists(path, error)) return false;
    return !files::is_directory(path);
}

bool create_dirs(std::string_view folder) {
    std::string p(folder);
    for (char& c : p)
        if (c == '\\') c = '/';
    auto make = [](const std::string& level) { return files::is_directory(level) || files::make_dir(level); };
    // Starting at index 1 keeps a leading '/' from yielding an empty first level. "a\b/c" makes
    // "a", "a/b" and, after the loop, "a/b/c".
    for (std::size_t pos = p.find('/', 1); pos != std::string::npos; pos = p.find('/', pos + 1))
        if (!make(p.substr(0, pos))) return false;
    return make(p);
}

bool build_path(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto back = path.rfind('\\');
    if (slash == std::string_view::npos && back == std::string_view::npos) return true;
    std::size_t cut;
    if (slash == std::string_view::npos)
        cut = back;
    else if (back == std::string_view::npos)
        cut = slash;
    else
        cut = slash > back ? slash : back;
    // The later of the two separators ends the folder part: "a/b\c.txt" has them at 1 and 3, so
    // "a/b" is created.
    return create_dirs(path.substr(0, cut));
}

bool copy_file(std::string_view source, std::string_view target) {
    build_path(target);
    return files::copy(source, target);
}

}  // namespace zek
