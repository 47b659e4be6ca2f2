#pragma once
// Named logs of the pack library: "app.assert", "app.warning", "app.logging"
// and "app.error". A log has a threshold; a line of level L is composed only
// when L >= threshold (the level is tested before any buffer is made). A log
// has no output of its own: a composed line goes to the sink attached to it,
// if any. Tests and programs attach sinks (log_capture, or their own).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/zek/stream.h"

namespace zek {

class log;

class log_sink {
public:
    virtual ~log_sink() = default;
    // Called once per composed line, on the thread that wrote it.
    virtual void on_line(const log& from, unsigned level, std::string_view text) = 0;
};

class log {
public:
    static constexpr unsigned default_threshold = 1000;

    explicit log(std::string name, unsigned threshold = default_threshold)
        : name_(std::move(name)), threshold_(threshold) {}

    const std::string& name() const { return name_; }
    unsigned threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void set_threshold(unsigned t) { threshold_.store(t, std::memory_order_relaxed); }
    bool passes(unsigned level) const { return level >= threshold(); }

    // Attaches a sink (null detaches); returns the one attached before.
    log_sink* attach(log_sink* sink) { return sink_.exchange(sink); }
    log_sink* sink() const { return sink_.load(); }

    // Hands a composed line to the sink.
    void write(unsigned level, std::string_view text) const {
        if (log_sink* s = sink_.load()) s->on_line(*this, level, text);
    }

private:
    std::string name_;
    std::atomic<unsigned> threshold_;
    std::atomic<log_sink*> sink_{nullptr};
};

// The shared log of a name, made on first use (threshold 1000). Logs are
// meant to be made on the main thread (the thread that first used the
// registry); one made on another thread is still made, after a warning in
// light red on the console.
log& find_log(std::string_view name);

log& log_assert();   // "app.assert": failed checks
log& log_warning();  // "app.warning": suspicious results
log& log_logging();  // "app.logging": progress of pack writing
log& log_error();    // "app.error": read failures

// One line under composition. Made from (log, level): when the level passes
// it owns a message buffer; at the end of its life the text goes to the log.
class log_line {
public:
    log_line(const log& target, unsigned level, bool end_line = false);
    ~log_line();
    log_line(const log_line&) = delete;
    log_line& operator=(const log_line&) = delete;

    explicit operator bool() const { return text_ != nullptr; }
    stream& out() { return *text_; }
    // Hands the composed text to the log and ends the line (the destructor
    // does it when nobody did).
    void send();

private:
    const log* log_;
    unsigned level_;
    bool end_line_;
    std::unique_ptr<ostringstream> text_;
};

// Writes a line to a log: ZEK_LOG(zek::log_warning(), 1000) << "text\n";
// Nothing after the macro is evaluated when the level does not pass.
#define ZEK_LOG(target, level) \
    for (::zek::log_line zek_line_{(target), (level)}; zek_line_; zek_line_.send()) zek_line_.out()

// A failed check to "app.assert": source file, "(", line, ") ", function,
// " ", expression, " ", then what the caller appends, and "\n".
#define ZEK_CHECK_LINE(file, line, function, expression)                                       \
    for (::zek::log_line zek_line_{::zek::log_assert(), 1000, true}; zek_line_; zek_line_.send()) \
        zek_line_.out() << (file) << "(" << (line) << ") " << (function) << " " << (expression) << " "

// Collects the lines of one log while it lives (for tests, or a program that
// wants them in memory). Attaches on construction and puts the previous sink
// back on destruction.
class log_capture : public log_sink {
public:
    explicit log_capture(log& target);
    ~log_capture() override;
    void on_line(const log& from, unsigned level, std::string_view text) override;
    std::vector<std::string> lines() const;
    std::string text() const;  // all lines joined

private:
    log& target_;
    log_sink* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A table of (source file, line) -> count with a name, printed by the pool
// leak report.
class file_line_imp {
public:
    explicit file_line_imp(std::string_view name = {});
    void add(std::string_view file, int line, int count = 1);
    size_t size() const { return table_.size(); }
    const std::string& name() const { return name_; }
    // "zek::file_line_imp::report_fileline <name> size = <n>" and one line per
    // entry "<file>(<line>) <count>", in light red while there are entries.
    void report_fileline(stream& out) const;

private:
    std::string name_;  // at most 127 characters
    std::map<std::pair<std::string, int>, int> table_;
};

}  // namespace zek
