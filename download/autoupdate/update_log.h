#pragma once
// The update log: log\autoupdate.log when the settings ask for it, standard
// output otherwise. Every line of the engine starts with the local time
// ("%H:%M:%S ") and is flushed at once; raw lines go out without the time.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace autoupdate {

class update_log {
public:
    update_log() = default;
    ~update_log();
    update_log(const update_log&) = delete;
    update_log& operator=(const update_log&) = delete;

    // Opens the file for appending (creating its folder); false, with the log
    // left on standard output, when it cannot be opened.
    bool open_append(const std::string& path);
    // Back to standard output (closing an opened file).
    void use_stdout();

    void line(std::string_view text);  // time, text, line end, flush
    void raw(std::string_view text);   // text as it stands, flush
    // From the crash guard's callback: written only when no other line is
    // being written (a crash inside a write must not wait on itself).
    void raw_if_free(std::string_view text);

    // Every byte written since construction (tests read what the run said).
    std::string captured() const;

private:
    mutable std::mutex m_;
    std::atomic<bool> writing_{false};
    std::FILE* file_ = nullptr;
    std::string captured_;
};

// "%H:%M:%S" and "%Y_%m_%d-%H:%M:%S" of the local time.
std::string clock_text();
std::string date_time_text();

}  // namespace autoupdate
