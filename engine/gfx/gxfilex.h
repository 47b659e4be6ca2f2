#pragma once
// Game file access: the thin layer over the game build's utility object
// through which the game program reads its resources. A path's first
// component names the pack ("shape/char/0001/a.zgp" is member
// "char/0001/a.zgp" of pack "shape"); an open file is held by a GameFile
// handle that releases it again. Unreadable files are reported to the user
// (a message box, at most once per run unless listed), to the console and
// the crash log, and, with bad-file tracking on, to a list of files that the
// next start deletes so that they are fetched again.
#include "engine/zek/game_utility.h"

#include <string>

namespace zek {
class file;
}

namespace gfx {

// The list of bad files, one path per line, relative to the program folder.
inline constexpr const char* kBadFileList = "init/exception_zgp.txt";
// The pack root: every ".hea"/".pak" pair lives there. Loose files stand
// beside the program as "<pack>/<name>".
inline constexpr const char* kDataRoot = "data/";

// One open game file. Not copyable; closes its file when it goes.
struct GameFile {
    std::string name;           // path inside the pack
    zek::file* file = nullptr;  // holds one reference while set

    GameFile() = default;
    GameFile(const GameFile&) = delete;
    GameFile& operator=(const GameFile&) = delete;
    ~GameFile();
};

// Start-up of the file layer: the utility object, the pack root "data/", the
// cache of pack "script", and the pack log name "log/pack_<slot>.log".
// Always true.
bool init_file_system(const char* slot);
// The game file utility; null until init_file_system.
zek_dll::zek_utility* file_utility();
// The pack log path formatted at start-up (empty before).
const std::string& pack_log_path();
// Appends the pack statistics to the pack log (opened on first use when its
// folder exists).
void write_pack_log();
// The end of the file layer: the pack statistics into the pack log, the
// utility's close, the utility forgotten and the pack log closed. Nothing
// when init_file_system has not run.
void close_file_system();

// 0 opened; 1 the path names no pack (no separator, or a pack part too long
// for a pack name); 3 the pack library could not open it.
int open_data_file(GameFile& handle, const char* path, bool report_missing);
// Releases the handle's file: the release's result, or 0 with none open.
int close_file(GameFile& handle);

// Reports an unreadable file; list marks a fault while loading (listed when
// tracking is on, and the message box shows every time).
int report_read_error(bool list, const char* path);
// Deletes the files named in the bad-file list, then the list. A line is
// deleted only when it is a relative "pack/member" path (no ".." level, no
// NUL) that resolves, links followed, to a regular data file inside the
// program folder (the current folder) under one of its folders other than
// "init" and "log", and is neither executable nor a library; anything else
// is skipped and logged.
void remove_bad_files();

void set_bad_file_tracking(bool on);
bool bad_file_tracking();
// Whether the unreadable-file box was shown in this run; tests clear it.
bool read_error_box_shown();
void clear_read_error_box_shown();

// The publisher's client download page, named in the message and opened
// when the user answers OK.
void set_download_page(const std::string& url);
const std::string& download_page();

// What the report needs of the user interface and the game's logs. The
// defaults: a platform message box (OK and Cancel, OK the default), the page
// opened in the desktop's browser (only when it is a web address, and not
// when running headless), and a trace
// line "<file>(<line>):<text>" on the console. The game installs its
// log_trace as the trace hook.
struct FileAccessHooks {
    // Text in UTF-8; answers true for OK.
    bool (*ask_ok)(const std::string& text_utf8) = nullptr;
    void (*open_page)(const std::string& url) = nullptr;
    int (*trace)(const char* file, int line, const char* text) = nullptr;
};
// Null members fall back to the defaults. Returns the hooks set before.
FileAccessHooks set_file_access_hooks(const FileAccessHooks& hooks);

}  // namespace gfx
