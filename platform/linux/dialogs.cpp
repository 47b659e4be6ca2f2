#include "platform/dialogs.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/process.h"
#include "platform/window.h"

namespace platform {

namespace {
int g_forced = -1;  // -1: decide from the environment

struct Button {
    int id;
    const char* label;
};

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

bool dialogs_headless() {
    if (g_forced >= 0) return g_forced == 1;
    const char* env = std::getenv("VELL_HEADLESS");
    if (env && std::strcmp(env, "1") == 0) return true;
    return !has_display();
}

int message_box(const std::string& text_utf8, const std::string& caption_utf8, BoxButtons kind,
                int default_button) {
    std::vector<Button> bs = buttons_of(kind);
    if (default_button < 0 || default_button >= static_cast<int>(bs.size())) default_button = 0;
    if (dialogs_headless()) {
        std::printf("[%s] %s\n", caption_utf8.c_str(), text_utf8.c_str());
        std::fflush(stdout);
        return bs[static_cast<size_t>(default_button)].id;
    }
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < bs.size(); ++i) {
        Uint32 flags = 0;
        if (static_cast<int>(i) == default_button) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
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
    if (SDL_ShowMessageBox(&box, &answer) != 0 || answer < 0) {
        std::printf("[%s] %s\n", caption_utf8.c_str(), text_utf8.c_str());
        std::fflush(stdout);
        return bs[static_cast<size_t>(default_button)].id;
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
constexpr const char* k_zenity = "/usr/bin/zenity";
}  // namespace

void set_file_chooser_program(const std::string& absolute_path) {
    chooser_override() = (!absolute_path.empty() && absolute_path[0] == '/') ? absolute_path : std::string();
}

bool choose_file(bool save, const std::string& filter_name, const std::string& filter_pattern, std::string* path) {
    path->clear();
    std::string program = chooser_override();
    if (program.empty()) {
        if (dialogs_headless()) return false;
        program = k_zenity;
    }
    std::vector<std::string> args = {"--file-selection"};
    if (save) args.emplace_back("--save");
    if (!filter_pattern.empty()) args.push_back("--file-filter=" + filter_name + " | " + filter_pattern);
    std::string out;
    if (run_program_capture(program, args, &out) != 0) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty() || out.find('\n') != std::string::npos) return false;
    *path = out;
    return true;
}

}  // namespace platform
