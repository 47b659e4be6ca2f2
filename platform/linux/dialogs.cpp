/*
 * Shows message boxes, opens web addresses and picks files by running desktop programs, with
 * fallbacks for when there is no display. A message box tries zenity, then SDL, and at last prints
 * the text and answers with the default button; -1 from one stage passes the question to the next.
 * A program set as override is run even when headless, which otherwise means printing or refusing.
 * The overrides and the headless choice are process-wide and held without a lock.
 */
#include "platform/dialogs.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"

namespace platform {

namespace {
int g_forced = -1;  // -1: decide from the environment

// The label is borrowed, not owned; buttons_of fills it with string literals, which live as long
// as the program.
struct Button {
    int id;
    const char* label;
};

// The order matters: default_button is an index into this list, and the first entry becomes
// zenity's OK button.
std::vector<Button> buttons_of(BoxButtons b) {
    switch (b) {
    case BoxButtons::ok: return {{IDOK, "OK"}};
    case BoxButtons::ok_cancel: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case BoxButtons::yes_no: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case BoxButtons::yes_no_cancel: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case BoxButtons::retry_cancel: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    }
    return {{IDOK, "OK"}};
}
}  // namespace

void set_dialogs_headless(bool headless) { g_forced = headless ? 1 : 0; }

// A forced setting wins over the environment, and VELL_HEADLESS counts when it is exactly "1";
// with any other value the presence of a display decides.
bool dialogs_headless() {
    if (g_forced >= 0) return g_forced == 1;
    const char* env = std::getenv("VELL_HEADLESS");
    if (env && std::strcmp(env, "1") == 0) return true;
    return !has_display();
}

namespace {
constexpr const char* k_zenity = "/usr/bin/zenity";

std::string& box_override() {
    static std::string path;
    return path;
}

// GTK refuses a label that is not UTF-8: a broken sequence is replaced so the
// rest of the message still shows.
void utf8_valid_or_replaced(const std::string& in, std::string* out) {
    std::u16string wide;
    // The strict conversion serves as a test: text that passes is handed on byte for byte, and the
    // rest takes the round trip through UTF-16 with replacement.
    if (utf8_to_utf16(in, wide, false)) {
        *out = in;
        return;
    }
    utf8_to_utf16(in, wide, true);
    utf16_to_utf8(wide, *out, true);
}

void print_box(const std::string& text_utf8, const std::string& caption_utf8) {
    std::printf("[%s] %s\n", caption_utf8.c_str(), text_utf8.c_str());
    std::fflush(stdout);
}

// The box drawn by zenity (GTK): its labels are drawn with the desktop's
// fonts through fontconfig, so Chinese shows as the GTK windows beside it.
// SDL's own X11 box draws with the server's core fonts, which have no CJK
// glyphs on a stock installation. -1 when the program could not be run.
int zenity_box(const std::string& program, const std::string& text_utf8, const std::string& caption_utf8,
               const std::vector<Button>& bs, int default_button) {
    std::string text, caption;
    utf8_valid_or_replaced(text_utf8, &text);
    utf8_valid_or_replaced(caption_utf8, &caption);
    std::vector<std::string> args;
    args.emplace_back(bs.size() == 1 ? "--info" : "--question");
    args.push_back("--title=" + caption);
    args.push_back("--text=" + text);
    args.emplace_back("--no-markup");  // the text is shown as it stands, never as Pango markup
    // The first button is zenity's OK; the cancel button is the one Escape and
    // closing the window choose: the box's Cancel where it has one.
    size_t cancel = bs.size() > 1 ? 1 : 0;
    // For yes_no_cancel this moves cancel from 1 (No) to 2 (Cancel), and No becomes an extra
    // button. For yes_no it stays 1, so Escape answers No.
    for (size_t i = 1; i < bs.size(); ++i)
        if (bs[i].id == IDCANCEL) cancel = i;
    args.push_back(std::string("--ok-label=") + bs[0].label);
    if (bs.size() > 1) {
        args.push_back(std::string("--cancel-label=") + bs[cancel].label);
        for (size_t i = 1; i < bs.size(); ++i)
            if (i != cancel) args.push_back(std::string("--extra-button=") + bs[i].label);
        if (static_cast<size_t>(default_button) == cancel) args.emplace_back("--default-cancel");
    }
    std::string out;
    const int status = run_program_capture(program, args, &out);
    if (status < 0) return -1;
    if (status == 0) return bs[0].id;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Must precede the test for status 1, because zenity exits with 1 for an extra button too; the
    // printed label is what tells it from cancel.
    for (size_t i = 1; i < bs.size(); ++i)  // an extra button prints its label
        if (i != cancel && out == bs[i].label) return bs[i].id;
    if (status == 1) return bs[cancel].id;  // cancel, Escape or the window closed
    return -1;                               // zenity failed (no display, bad arguments)
}

int sdl_box(const std::string& text_utf8, const std::string& caption_utf8, const std::vector<Button>& bs,
            int default_button) {
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < bs.size(); ++i) {
        Uint32 flags = 0;
        if (static_cast<int>(i) == default_button) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        // A lone button also answers Escape. For yes_no no button gets this flag, so Escape picks
        // neither.
        if (bs[i].id == IDCANCEL || (bs.size() == 1)) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data.push_back({flags, bs[i].id, bs[i].label});
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption_utf8.c_str();
    box.message = text_utf8.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int answer = 0;
    // SDL can succeed with a negative id when the box is closed without a button; that counts as
    // no answer, and message_box then returns the default.
    if (SDL_ShowMessageBox(&box, &answer) != 0 || answer < 0) return -1;
    return answer;
}
}  // namespace

// A path that is not absolute clears the override, so an empty string restores the normal choice
// of program.
void set_message_box_program(const std::string& absolute_path) {
    box_override() = (!absolute_path.empty() && absolute_path[0] == '/') ? absolute_path : std::string();
}

int message_box(const std::string& text_utf8, const std::string& caption_utf8, BoxButtons kind,
                int default_button) {
    std::vector<Button> bs = buttons_of(kind);
    // An index outside the list falls back to the first button, which also keeps the lookup of
    // fallback within bounds.
    if (default_button < 0 || default_button >= static_cast<int>(bs.size())) default_button = 0;
    const int fallback = bs[static_cast<size_t>(default_button)].id;
    std::string program = box_override();
    if (program.empty()) {
        if (dialogs_headless()) {
            print_box(text_utf8, caption_utf8);
            return fallback;
        }
        if (::access(k_zenity, X_OK) == 0) program = k_zenity;
    }
    int answer = -1;
    if (!program.empty()) answer = zenity_box(program, text_utf8, caption_utf8, bs, default_button);
    // Reached when zenity is absent or failed. The headless test is repeated because an override
    // skips the one above.
    if (answer < 0 && !dialogs_headless()) answer = sdl_box(text_utf8, caption_utf8, bs, default_button);
    if (answer < 0) {
        print_box(text_utf8, caption_utf8);
        return fallback;
    }
    return answer;
}

bool is_web_address(const std::string& url) {
    size_t host = 0;
    for (const char* scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        if (url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0) host = n;
    }
    if (host == 0 || url[host] == '/' || url[host] == '.' || url[host] == '-') return false;
    // Read as unsigned char, so UTF-8 bytes from 0x80 up are not negative and do not fall under
    // the control-character test.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '`') return false;
    return true;
}

bool open_web_address(const std::string& url) {
    if (!is_web_address(url)) {
        std::printf("open_web_address refuses %s\n", url.c_str());
        std::fflush(stdout);
        return false;
    }
    // Headless, the printed line stands for opening the address and the call reports success.
    if (dialogs_headless()) {
        std::printf("open_web_address %s\n", url.c_str());
        std::fflush(stdout);
        return true;
    }
    return start_program("/usr/bin/xdg-open", {url});
}

namespace {
std::string& chooser_override() {
    static std::string path;
    return path;
}
}  // namespace

void set_file_chooser_program(const std::string& absolute_path) {
    chooser_override() = (!absolute_path.empty() && absolute_path[0] == '/') ? absolute_path : std::string();
}

// The path is emptied first, so after false it is empty, whether the user cancelled, the program
// failed or no dialog could be shown.
bool choose_file(bool save, const std::string& filter_name, const std::string& filter_pattern, std::string* path) {
    path->clear();
    std::string program = chooser_override();
    if (program.empty()) {
        if (dialogs_headless()) return false;
        program = k_zenity;
    }
    std::vector<std::string> args = {"--file-selection"};
    if (save) args.emplace_back("--save");
    // The name and pattern are joined in zenity's form: "Maps" and "*.map" give
    // "--file-filter=Maps | *.map".
    if (!filter_pattern.empty()) args.push_back("--file-filter=" + filter_name + " | " + filter_pattern);
    std::string out;
    if (run_program_capture(program, args, &out) != 0) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A newline left after trimming means the output is not one plain path, so it is refused
    // rather than cut.
    if (out.empty() || out.find('\n') != std::string::npos) return false;
    *path = out;
    return true;
}

}  // namespace platform
