#pragma once
// Files and folders as the engine expects them of the machine.
//
// Engine paths are GBK byte strings that may use '\' or '/' as separators;
// the backslashes become '/' only here, at the OS call. A path whose file or
// folder is missing under its exact name is looked up case-insensitively
// (ASCII letters), one level at a time, so "Data\Init\A.TXT" finds
// data/init/a.txt. Missing trailing levels keep the spelling given, so the
// same rule serves paths that are about to be created. Both rules go by GBK
// characters (platform/gbk_name.h): the second byte of a two-byte character
// may be '\' or 'A'..'Z' and is neither a separator nor folded.
//
// The case-insensitive lookup keeps the listing of each folder it had to
// read and checks it against one stat of the folder (identity, modification
// and change times), so a file missing again costs a few system calls, and a
// file that appears later (a download) is found by the next lookup. Safe to
// call from several threads.
//
// The read-only attribute is the absence of every write bit in the mode. It is
// enforced here even for a privileged user: a read-only file cannot be opened
// for writing, replaced by a copy or deleted, until it is made writable.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// One directory entry, as a directory search hands it out.
struct find_record {
    std::string name;            // bare name, no folder
    bool directory = false;
    bool readonly = false;
    std::uint64_t size = 0;      // bytes; 0 for folders
    std::int64_t write_time = 0; // last write, nanoseconds since 1970-01-01 UTC
};

// Wildcard match with the rules of a Windows directory search, ASCII letters
// compared without case, GBK two-byte characters as one character each:
//   "*"   any run of characters;
//   "?"   one character, except that it matches nothing at a "." or at the
//         end of the name (so "a??" matches "a" and "ab");
//   "*."  (a star before a dot) a run that cannot take the name's last dot;
//   "."   before "*", "?" or at the end of the pattern: a dot, or nothing at
//         the end of the name.
// So "*.*" matches every name, "*." the names without a dot, "*.txt" names
// whose last dot begins ".txt" at the end.
bool wildcard_match(std::string_view wildcard, std::string_view name);

// A directory search over "folder\wildcard" (either separator). The entries
// come sorted by name, case folded, after "." and ".." when those match;
// entries that are neither regular files nor folders (pipes, sockets,
// devices, dangling links) are left out. Links count as what they point to.
class search {
public:
    // Starts a search; false when nothing matches or the folder cannot be read.
    bool first(std::string_view pattern, find_record& out);
    // The next entry; false at the end.
    bool next(find_record& out);
    void close();

private:
    std::vector<find_record> entries_;
    std::size_t pos_ = 0;
};

// The OS spelling of an engine path: '\' turned into '/', and missing levels
// looked up case-insensitively.
std::string native_path(std::string_view path);

// What a path ends at with every link followed.
struct resolved_path {
    std::string path;         // absolute, no link, "." or ".." level left
    bool regular = false;     // a regular file (not a folder, device or FIFO)
    bool executable = false;  // any execute bit set
};
// False when the path (in its OS spelling) or a link on the way is missing.
bool resolve_links(std::string_view path, resolved_path& out);

// fopen on the OS spelling of the path. Opening a read-only file for writing
// fails with errno EACCES. The caller closes the stream with std::fclose.
std::FILE* open(std::string_view path, const char* mode);

// The entry of one path (name = its last level); false when it is missing.
bool stat(std::string_view path, find_record& out);

// True when the path exists; otherwise false and, when error is given, the
// errno of the test.
bool exists(std::string_view path, int* error = nullptr);
bool is_directory(std::string_view path);

// Creates one folder level; false when it cannot (also when it exists).
bool make_dir(std::string_view path);

// Deletes a file; false for folders, missing and read-only files.
bool remove_file(std::string_view path);

// Copies a file over a target that may exist, keeping the source's write time
// and read-only attribute. Fails when the target is read-only or is the source.
bool copy(std::string_view source, std::string_view target);

bool set_readonly(std::string_view path, bool readonly);
// Lets everyone who may read the file run it (a copied program).
bool set_executable(std::string_view path);
bool set_write_time(std::string_view path, std::int64_t write_time_ns);

// A file written for keeps: every byte goes out through write(), sync()
// forces what was written onto the disk, and replace() puts a finished file
// over another in one step. Writers of files that must survive a stop in the
// middle (the packs) use this rather than stdio.
class output {
public:
    enum class mode {
        truncate,  // create or empty, write from the start
        append,    // create when missing, every write at the end
        update,    // an existing file, positioned with seek()
        // As truncate, at the path exactly as spelled (only '\' turned into
        // '/'): no case-insensitive search for missing levels, so creating
        // many new files in a folder that is filling up costs no listing of
        // it. For files the caller names itself (the updater's downloads).
        truncate_exact,
    };

    output() = default;
    ~output() { close(); }
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    // err receives errno of a failed open. A read-only file does not open.
    bool open(std::string_view path, mode m, int* err = nullptr);
    bool is_open() const { return fd_ >= 0; }
    bool seek(std::uint64_t pos);
    // All the bytes, or false (and the file holds whatever part got out).
    bool write(const void* data, std::size_t size);
    std::uint64_t position() const { return pos_; }
    // Flushes the written bytes to the disk.
    bool sync();
    // False when the file was open and closing it failed.
    bool close();

private:
    int fd_ = -1;
    bool append_ = false;
    bool dirty_ = false;  // written since the last sync
    std::uint64_t pos_ = 0;
};

// Renames source over target in one step (the target is either the old or
// the new file at every moment) and makes the rename itself durable. False
// when the target is read-only or the rename fails.
bool replace(std::string_view source, std::string_view target);

// A moment broken down in local time.
struct local_stamp {
    int year = 0, month = 0, day = 0;               // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
local_stamp local_time(std::int64_t unix_ns);

}  // namespace platform::files
