#pragma once
// The renderer's view of the machine: the platform object (clocks, memory
// figure, the GL device of the game's window), the renderer's log, data
// files read through the game's pack utility, and the scope timer.
#include <cstdint>
#include <string>

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

namespace platform {
struct NativeWindow;
struct GlContext;
}  // namespace platform

namespace lumrend {

// The slot order is part of the library's contract with callers that
// supply their own platform object.
class os {
public:
    virtual uint32_t get_time() = 0;
    virtual long double get_precise_time() = 0;
    virtual int get_memory_kb() = 0;
    virtual const char* get_platform_name() = 0;
    virtual bool create_dc() = 0;
    virtual void destroy_dc() = 0;
    virtual void flipdc() = 0;
    virtual void set_window(void* hwnd) = 0;
    virtual bool check20(void* hwnd) = 0;

protected:
    ~os() = default;
};

class os_windows final : public os {
public:
    os_windows();

    uint32_t get_time() override;
    long double get_precise_time() override;
    int get_memory_kb() override;
    const char* get_platform_name() override { return "win32"; }
    bool create_dc() override;
    void destroy_dc() override;
    void flipdc() override;
    // Makes the renderer's context the current one again (another part of
    // the program, such as a window presenting through SDL's renderer, may
    // have made its own current since). Not a slot: the slots are the
    // platform object's contract.
    void make_current();
    void set_window(void* hwnd) override { m_hwnd = static_cast<platform::NativeWindow*>(hwnd); }
    bool check20(void* hwnd) override;

    platform::NativeWindow* window() const { return m_hwnd; }
    bool has_context() const { return m_hrc != nullptr; }
    double last_swap_ms() const { return m_swap_ms; }

    // The one built-in instance, built with all handles null on first use.
    static os_windows* instance();

private:
    platform::NativeWindow* m_hdc = nullptr;  // the window whose surface is drawn
    platform::GlContext* m_hrc = nullptr;
    platform::NativeWindow* m_hwnd = nullptr;
    int64_t m_frequency = 0;
    int64_t m_start = 0;
    double m_swap_ms = 0;
};

// The platform object and the pack utility the library works with (set by
// registration; tests set them directly).
os* get_os();
void set_os(os* o);
zek_dll::zek_utility* get_utility();
void set_utility(zek_dll::zek_utility* u);

// One line "<MB>.0M [tag] message\n" to standard output and appended to
// "dru_win32.log" in the current folder. Lines are cut at 102,400 bytes.
void log_message(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Messages of the platform object go to standard output only.
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the standard-output copy of the messages goes (tests capture it);
// null restores standard output.
using message_sink = void (*)(const char* text, void* user);
void set_message_sink(message_sink sink, void* user);

// The whole content of "pack/name" (first '/' or '\' splits), followed by a
// zero byte; the caller frees it with delete[]. Null for a path without a
// separator or a file the utility cannot open.
char* read_res_file(const char* path, int* size);

// Stores the milliseconds its scope took into *result.
class time_guard {
public:
    time_guard(const char* name, int line, double* result);
    ~time_guard();
    time_guard(const time_guard&) = delete;
    time_guard& operator=(const time_guard&) = delete;
    const char* name() const { return m_name; }
    int line() const { return m_line; }

private:
    const char* m_name;
    int m_line;
    long double m_start;
    double* m_result;
};

}  // namespace lumrend
