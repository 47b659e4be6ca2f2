#pragma once
// Message boxes.
//
// Without a display, or once set_dialogs_headless(true) was called, or when
// the environment has VELL_HEADLESS=1, a box is not shown: its caption and
// text go to standard output and the default button is the answer, so no
// unattended run ever waits for a click.
#include <string>

namespace platform {

enum class BoxButtons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };

// Answers, numbered as the Win32 box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box with UTF-8 texts, drawn by zenity (GTK, so every script
// the desktop's fonts cover shows) where it is installed, else by SDL; `default_button` is the index of the
// button that Return (and a headless run) chooses. Returns the answer.
int message_box(const std::string& text_utf8, const std::string& caption_utf8,
                BoxButtons buttons = BoxButtons::ok, int default_button = 0);

// Replaces the box program (an absolute path taking zenity's arguments; tests
// use a stand-in). A program set here is run even when headless. Empty: back
// to the default.
void set_message_box_program(const std::string& absolute_path);

// True for an address a browser may be handed: "http://" or "https://"
// (scheme in any case), a host, and no blank, quote or control character.
bool is_web_address(const std::string& url);
// Opens a web address in the desktop's browser (xdg-open with the address as
// its one argument, no shell). Anything that is not a web address is refused
// (false), so no setting or script can make it open a local file or start a
// program. Headless: the address goes to standard output instead.
bool open_web_address(const std::string& url);

// The desktop's file chooser: an open or a save dialog, with one filter
// (`filter_name`, `filter_pattern` such as "*.py") or none when the pattern is
// empty. The chooser is zenity, started by its absolute path with an argument
// vector (no shell, no search path), so GTK stays out of this process. True
// and the chosen path; false when cancelled, when no chooser is installed and
// when headless (a headless run never waits for a pick).
bool choose_file(bool save, const std::string& filter_name, const std::string& filter_pattern, std::string* path);
// Replaces the chooser program (an absolute path; tests use a stand-in). A
// program set here is run even when headless. Empty: back to the default.
void set_file_chooser_program(const std::string& absolute_path);

void set_dialogs_headless(bool headless);
bool dialogs_headless();

}  // namespace platform
