#pragma once
// Shared set-up of the pack tests: a scratch folder made current (loose
// files are relative to the current folder), packs under "data/", an
// injected clock and a record of the library's log lines.
#include "engine/zek/build.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"
#include "platform/process.h"
#include "tests/support/scratch.h"
#include "tests/zek/pack_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vell_test {

// The two builds whose pack code the tests run alike.
inline constexpr zek::build k_builds[] = {zek::build::library, zek::build::game};

inline int64_t g_test_now = 100000;
inline int64_t test_clock() { return g_test_now; }

class PackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        g_test_now = 100000;
        for (zek::log* l : {&zek::log_assert(), &zek::log_warning(), &zek::log_logging(), &zek::log_error()})
            previous_.emplace_back(l, l->attach(&sink_));
        old_sink_ = zek::set_console_sink([](std::string_view s, void* u) {
            static_cast<PackFixture*>(u)->printed_.append(s);
        }, this);
    }
    void TearDown() override {
        for (auto& [l, old] : previous_) l->attach(old);
        zek::set_console_sink(old_sink_.sink, old_sink_.user);
        platform::set_current_dir(old_cwd_);
    }

    std::unique_ptr<zek::pack_manager> manager(zek::build b) {
        auto m = std::make_unique<zek::pack_manager>(b);
        m->set_root("data/");
        m->set_clock(test_clock);
        return m;
    }
    void write_pack(const pack_builder& b, const std::string& name) { b.write(dir_ / "data", name); }
    void write_loose(const std::string& rel, const std::string& content) { write_text(dir_ / rel, content); }

    bool logged(const std::string& part) const {
        for (const std::string& l : logs_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    static std::string content(zek::file* f) {
        if (!f || !f->get_data()) return "<none>";
        return std::string(reinterpret_cast<const char*>(f->get_data()), f->get_sizefile());
    }

    // Every line of the four named logs lands in logs_.
    // Lines may come from several threads at once (the loader-thread test).
    struct all_logs : zek::log_sink {
        std::vector<std::string>* lines;
        std::mutex* lock;
        void on_line(const zek::log&, unsigned, std::string_view text) override {
            std::lock_guard<std::mutex> g(*lock);
            lines->emplace_back(text);
        }
    };
    static all_logs make_sink(std::vector<std::string>& lines) {
        static std::mutex lock;
        all_logs s;
        s.lines = &lines;
        s.lock = &lock;
        return s;
    }

    ScratchDir dir_;
    std::string old_cwd_;
    std::vector<std::string> logs_;
    std::string printed_;
    zek::console_redirect old_sink_{};
    all_logs sink_ = make_sink(logs_);
    std::vector<std::pair<zek::log*, zek::log_sink*>> previous_;
};

inline const char* build_name(zek::build b) { return b == zek::build::library ? "library" : "game"; }

}  // namespace vell_test
