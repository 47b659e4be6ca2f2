/*
 * Makes and finds logs by name, and carries a composed line to the sink attached to its log. A
 * log_line holds its text in a buffer that exists only while the line is open; send() gives that
 * text to the log, which calls the sink, and then drops the buffer. log_capture is such a sink,
 * storing copies under its own lock. Separately, file_line_imp sums counts per source place and
 * prints them in key order.
 */
#include "engine/zek/log.h"

#include <thread>
#include <unordered_map>

#include "engine/zek/console.h"
#include "platform/process.h"

namespace zek {

namespace {

struct registry {
    std::mutex mutex;
    // The unique_ptr keeps a log at one address when the map rehashes, so references handed out
    // earlier stay valid.
    std::unordered_map<std::string, std::unique_ptr<log>> logs;
    std::uint64_t main_thread = platform::current_thread_id();
};

registry& the_registry() {
    // Never destroyed: a line written while the program ends finds its log.
    static registry* r = new registry;
    return *r;
}

void warn_foreign_thread(std::uint64_t thread, std::string_view name) {
    ostream_cout out;
    out.set_color(color_light_red);
    out << "error " << "boost::logging::find_log_by_name" << "  threadid " << thread << " logname " << name
        << endl;
    out << "所有的log对象必须统一在主线程创建好，unordered_map只做find是线程安全的，否则就会crash" << endl;
}

}  // namespace

log& find_log(std::string_view name) {
    registry& r = the_registry();
    // Held over both lookup and insertion, so two threads asking for a new name get the same log.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.logs.find(std::string(name));
    if (it != r.logs.end()) return *it->second;
    const std::uint64_t thread = platform::current_thread_id();
    if (thread != r.main_thread) warn_foreign_thread(thread, name);
    auto made = std::make_unique<log>(std::string(name), log::default_threshold);
    log& ref = *made;
    r.logs.emplace(std::string(name), std::move(made));
    return ref;
}

log& log_assert() {
    // The static reference makes the locked lookup happen once; later calls skip the registry.
    static log& l = find_log("app.assert");
    return l;
}
log& log_warning() {
    static log& l = find_log("app.warning");
    return l;
}
log& log_logging() {
    static log& l = find_log("app.logging");
    return l;
}
log& log_error() {
    static log& l = find_log("app.error");
    return l;
}

log_line::log_line(const log& target, unsigned level, bool end_line)
    : log_(&target), level_(level), end_line_(end_line) {
    if (target.passes(level)) text_ = std::make_unique<ostringstream>();
}

log_line::~log_line() { send(); }

void log_line::send() {
    if (!text_) return;
    if (end_line_) text_->append("\n", 1);
    log_->write(level_, text_->view());
    // Dropping the buffer ends the ZEK_LOG loop, whose condition tests it, and keeps the
    // destructor from sending the line again.
    text_.reset();
}

log_capture::log_capture(log& target) : target_(target), previous_(target.attach(this)) {}

// Puts previous_ back whatever is attached by now, so captures of one log must end in the reverse
// order of their making.
log_capture::~log_capture() { target_.attach(previous_); }

void log_capture::on_line(const log&, unsigned, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> log_capture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string log_capture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
}

file_line_imp::file_line_imp(std::string_view name) : name_(name.substr(0, 127)) {}

void file_line_imp::add(std::string_view file, int line, int count) {
    // A new key starts at 0, so adding 1 and then 2 for one place gives 3.
    table_[{std::string(file), line}] += count;
}

void file_line_imp::report_fileline(stream& out) const {
    const int previous = current_color_index();
    const bool colour = !table_.empty();
    if (colour) {
        set_current_color_index(color_light_red);
        apply_current_color();
    }
    out << "zek::file_line_imp::report_fileline " << name_ << " size = " << table_.size() << endl;
    for (const auto& [key, count] : table_) out << key.first << "(" << key.second << ") " << count << endl;
    if (colour) {
        set_current_color_index(previous);
        apply_current_color();
    }
}

}  // namespace zek
