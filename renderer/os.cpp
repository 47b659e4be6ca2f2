/*
 * Provides the renderer's platform services: clock, GL context, message output and resource
 * reading. The free functions work on process-wide pointers installed by set_os and set_utility;
 * before that, log lines show 0.0 for memory and read_res_file returns null. The window has to be
 * set before create_dc, which takes its device handle from it, and destroy_dc clears both handles
 * again. Messages go to the sink when one is set, otherwise to stdout, and log_message also
 * appends them to a file.
 */
#include "renderer/os.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/zek/file/file.h"
#include "engine/zek/game_utility.h"
#include "platform/gl.h"
#include "platform/process.h"
#include "platform/time.h"

namespace lumrend {

namespace {

os* g_os = nullptr;
zek_dll::zek_utility* g_utility = nullptr;
message_sink g_sink = nullptr;
void* g_sink_user = nullptr;

constexpr size_t k_line_limit = 102400;

void to_stdout(const char* text) {
    if (g_sink) {
        g_sink(text, g_sink_user);
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// vsnprintf into a growing buffer, cut to `limit` bytes (terminator included).
std::string format_v(const char* format, va_list ap, size_t limit) {
    char small[512];
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and ap stays fresh for
    // the second pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // n leaves out the terminator, so 600 characters need 601 bytes. At the limit the second pass
    // cuts the text to 102399 characters.
    std::vector<char> big(std::min(static_cast<size_t>(n) + 1, limit));
    std::vsnprintf(big.data(), big.size(), format, ap);
    return std::string(big.data());
}

}  // namespace

os_windows::os_windows()
    : m_frequency(platform::perf_frequency()), m_start(platform::perf_counter()) {}

os_windows* os_windows::instance() {
    static os_windows one;
    return &one;
}

uint32_t os_windows::get_time() { return platform::tick_ms(); }

long double os_windows::get_precise_time() {
    const int64_t now = platform::perf_counter();
    // Milliseconds since this object was built: at 10,000,000 ticks per second, 25,000 ticks give
    // 2.5. Converting before the multiplication avoids integer overflow.
    return static_cast<long double>(now - m_start) * 1000.0L / static_cast<long double>(m_frequency);
}

int os_windows::get_memory_kb() { return static_cast<int>(platform::private_bytes() / 1024); }

bool os_windows::create_dc() {
    print_message("os_windows::create_dc");
    m_hdc = m_hwnd;
    std::string error;
    if (m_hrc) {
        // A context already made on this object goes first: one per window.
        platform::gl_delete_context(m_hrc);
        m_hrc = nullptr;
    }
    m_hrc = platform::gl_create_context(m_hdc, &error);
    if (!m_hrc) print_message("g_hRC == NULL , %d %s", 0, error.c_str());
    const std::string version = platform::gl_version_text();
    print_message("OpenGL version = %s\n", version.c_str());
    // atof stops where the number ends, so "3.3.0" counts as 3.3; text without a leading number
    // counts as 0 and is refused.
    if (std::atof(version.c_str()) < 1.5) {
        print_message(
            "OpenGL 1.5 or higher is required (your version is %s). Please upgrade the driver of your video card.\n",
            version.c_str());
        return false;
    }
    // GLEW looks up its entry points through a GL context, so this has to follow the context's
    // creation.
    if (!platform::gl_init_glew(&error)) {
        print_message("OpenGL error %s\n", error.c_str());
        return false;
    }
    print_message(platform::gl_has_shader_extensions() ? "Ready for GLSL\n" : "Not totally ready :(\n");
    // Passing the 1.5 test is not enough for success: a context below 2.0 also returns false, and
    // stays in m_hrc until destroy_dc.
    if (platform::gl_has_version_2_0()) {
        print_message("Ready for OpenGL 2.0\n");
        return true;
    }
    print_message("OpenGL 2.0 not supported\n");
    return false;
}

void os_windows::destroy_dc() {
    print_message("os_windows::destroy_dc");
    if (m_hdc && m_hrc) {
        // The context is released from the thread before it is deleted. With both handles cleared,
        // a second call deletes nothing.
        platform::gl_make_current(m_hdc, nullptr);
        platform::gl_delete_context(m_hrc);
        m_hrc = nullptr;
        m_hdc = nullptr;
    }
}

void os_windows::make_current() {
    if (m_hdc && m_hrc) platform::gl_make_current(m_hdc, m_hrc);
}

void os_windows::flipdc() {
    const uint32_t t0 = get_time();
    if (m_hdc) platform::gl_swap(m_hdc);
    // Unsigned subtraction gives the right span even when the 32-bit tick count wraps during the
    // swap.
    m_swap_ms = static_cast<double>(get_time() - t0);
}

bool os_windows::check20(void* hwnd) {
    // An existing context answers the question, and probing would replace and then destroy it.
    if (m_hrc && m_hwnd) return true;
    set_window(hwnd);
    const bool ok = create_dc();
    // The probe's context goes whatever create_dc answered (a failed
    // version check leaves one behind).
    destroy_dc();
    return ok;
}

os* get_os() { return g_os; }
void set_os(os* o) { g_os = o; }
zek_dll::zek_utility* get_utility() { return g_utility; }
void set_utility(zek_dll::zek_utility* u) { g_utility = u; }

void set_message_sink(message_sink sink, void* user) {
    g_sink = sink;
    g_sink_user = user;
}

void print_message(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string s = format_v(format, ap, k_line_limit);
    va_end(ap);
    to_stdout(s.c_str());
}

void log_message(const char* tag, const char* format, ...) {
    const float mb = g_os ? static_cast<float>(g_os->get_memory_kb() / 1024) : 0.0f;
    char head[64];
    std::snprintf(head, sizeof head, "%.1fM [%s] ", static_cast<double>(mb), tag);
    va_list ap;
    va_start(ap, format);
    std::string line = head + format_v(format, ap, k_line_limit);
    va_end(ap);
    // One line end always closes the line, also when the message was cut.
    if (line.size() > k_line_limit - 2) line.resize(k_line_limit - 2);
    line += '\n';
    to_stdout(line.c_str());
    // Opened and closed for every line, so earlier lines are already handed to the system if the
    // process dies. A file that cannot be opened is skipped silently.
    if (FILE* f = std::fopen("dru_win32.log", "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

// The part before the first slash names the pack: "res/ui/a.png" opens "ui/a.png" in the pack
// "res". The result is a new[] block the caller must delete[]; null means no separator, too long a
// pack name, no utility or no such file.
char* read_res_file(const char* path, int* size) {
    if (size) *size = 0;
    if (!path || !g_utility) return nullptr;
    const char* sep = std::strpbrk(path, "/\\");
    if (!sep || sep - path > zek_dll::max_pack_name) return nullptr;
    const std::string pack(path, static_cast<size_t>(sep - path));
    // Through the file interface only: the library links none of the pack
    // code, it calls the game's objects.
    zek::zek_i_file* f = g_utility->open_file(pack.c_str(), sep + 1, true, true);
    if (!f) return nullptr;
    f->retain();
    f->seek(0, 0);
    const uint32_t n = f->get_sizefile();
    // One byte more than the file, so the text can be terminated; the reported size leaves that
    // byte out.
    char* buffer = new char[static_cast<size_t>(n) + 1];
    const uint32_t got = f->read(buffer, n);
    buffer[got] = 0;
    f->release();
    if (size) *size = static_cast<int>(got);
    return buffer;
}

time_guard::time_guard(const char* name, int line, double* result)
    : m_name(name), m_line(line), m_start(g_os ? g_os->get_precise_time() : 0), m_result(result) {}

// The elapsed milliseconds are written only here, so the target must outlive the guard and holds
// its old value until the scope ends.
time_guard::~time_guard() {
    if (m_result && g_os) *m_result = static_cast<double>(g_os->get_precise_time() - m_start);
}

}  // namespace lumrend
