#pragma once
// Directory walks and folder chains of the pack library.
//
// Walks build the paths they hand out with backslashes: folder + '\' + name.
// A folder's matching entries come first, then its subfolders, depth first.
// Names beginning with "." are never handed out nor entered, and subfolders
// whose names hold a "." are never entered (they are found with the
// wildcard "*.", the names without a dot).
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zek {

using find_record = platform::files::find_record;

// Gets (full path, directory entry); false ends the listing of the folder
// being listed, not the whole walk.
using dir_callback = std::function<bool(const std::string& path, const find_record& entry)>;

enum walk_flags : int {
    walk_subdirs = 1,  // also walk subfolders
    walk_dirs = 2,     // also hand matching directories to the callback
};

// An empty folder text lists the current folder; the paths handed out are
// then bare names.
bool walk_dir(std::string_view folder, std::string_view wildcard, const dir_callback& cb, int flags);
bool walk_all_files(std::string_view folder, const dir_callback& cb, int flags);
// One folder's matching entries; false only when the search finds nothing.
bool list_dir(std::string_view folder, std::string_view wildcard, const dir_callback& cb, int flags);
// True when a search for the path or wildcard finds at least one entry.
bool find_exists(std::string_view path_or_wildcard);
// Removes one trailing '/' or '\'.
std::string strip_trailing_slash(std::string_view text);

// Makes every file under the folder writable (utility "remove_all_readonly").
bool remove_readonly_walk(std::string_view folder);
bool finded_remove_readonly(const std::string& path, const find_record& entry);
// Deletes every file under the folder that matches the wildcard (utility
// "remove_all_like").
bool remove_files_walk(std::string_view folder, std::string_view wildcard);
bool delete_file_callback(const std::string& path, const find_record& entry);

// The path exists and is not a folder. When it does not exist, error gets
// the errno of the test.
bool is_file(std::string_view path, int* error = nullptr);
// Creates every missing level of a folder path.
bool create_dirs(std::string_view folder);
// Creates the folder part of a file path.
bool build_path(std::string_view path);
// Copies a file, creating the target's folders first; replaces an existing
// target unless it is read-only.
bool copy_file(std::string_view source, std::string_view target);

}  // namespace zek
