#pragma once
// The launcher's binding of the pack library: the library file is copied to
// "temp\stowlib.bin" and that copy is loaded, so that an update may replace
// the library file while the launcher runs.
#include <string>

namespace autoupdate {
class autoupdate_class;
}
namespace zek_dll {
inline namespace library_build {
class zek_utility;
}
}  // namespace zek_dll

namespace launcher {

enum stowlib_result {
    autoupdate_ok = 0,
    autoupdate_wsastartup = 1,
    autoupdate_fail = 2,
    autoupdate_no_dll = 3,
    autoupdate_copy_failed = 4,
    autoupdate_no_function = 5,
    // The recorded update list names the library with another size or CRC.
    autoupdate_not_listed = 6,
};

// The text of a result code ("unkown error" for codes outside the table).
const char* autoupdate_result_text(int code);

// The library file of the program folder ("stowlib.dll" on this platform's
// spelling) and its loaded copy.
std::string stowlib_file();
extern const char* const k_stowlib_bin;

// Copies the library, loads the copy, binds g_zu and creates the engine.
// 0 with the engine in `out`; any other code leaves nothing loaded.
int load_stowlib(autoupdate::autoupdate_class*& out);
// Loads the copy and asks its export for the utility object; null on failure
// (the library is then unloaded again).
zek_dll::zek_utility* get_stowlib_from_bin();
// Closes the utility, unloads the copy and deletes it; g_zu becomes empty.
void release_stowlib();
// Ends the engine (end_autoupdate) and releases the library.
int end_autoupdate_and_release(autoupdate::autoupdate_class* engine);

// True when the library may be loaded: when the installation's recorded
// update list names the file, the file must match the listed size and
// CRC-32. Without a list, or with a list that does not name it, the library
// is loaded as it is (the launcher is the one program that can repair the
// installation, so it never locks itself out over a missing line).
bool stowlib_file_trusted(const std::string& path, const std::string& list = "init/local_crc.txt");

}  // namespace launcher
