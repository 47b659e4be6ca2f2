#pragma once
// Shared pieces of the world tests: a probe object that counts what the
// registry does to it and runs a test's code from its update and commands,
// a registry built and torn down around each test, and the console lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/misc/argument.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "platform/crash.h"

namespace vell_test {

struct probe_log {
    std::vector<std::string> events;  // "update 3", "command 3 <hash>", "release 3", "delete 3"
    int count(const std::string& e) const {
        int n = 0;
        for (const auto& x : events) n += x == e;
        return n;
    }
};

// A world object with a rectangle and a pixel-hit area, whose update and
// commands can run a test's code.
class probe : public game::world::stuffobject {
public:
    explicit probe(probe_log* log, int init_result = 0) : log_(log), init_result_(init_result) {}
    ~probe() override {
        if (log_) log_->events.push_back("delete " + std::to_string(_id));
    }
    int init(const argument& args) override {
        const int r = stuffobject::init(args);
        return r != 0 ? r : init_result_;
    }
    void update() override {
        if (log_) log_->events.push_back("update " + std::to_string(_id));
        if (on_update) on_update(*this);
    }
    void on_command(int hash, const argument& args) override {
        if (log_) log_->events.push_back("command " + std::to_string(_id) + " " + std::to_string(hash));
        if (on_cmd) on_cmd(*this, hash);
        stuffobject::on_command(hash, args);
    }
    void release() override {
        if (!released() && log_) log_->events.push_back("release " + std::to_string(_id));
        stuffobject::release();
    }
    // The rectangle (x, y, w, h) answers flag 1; the pixel box inside it flag 0.
    bool hit_test(game::world::point p, int flag) override {
        if (fault_on_hit) fault();
        const auto in = [&](int l, int t, int r, int b) { return p.x >= l && p.x < r && p.y >= t && p.y < b; };
        if (!in(x, y, x + w, y + h)) return false;
        return flag == 1 || in(px0, py0, px1, py1);
    }
    void draw(gfx::WCanvas*) override {
        if (fault_on_draw) fault();
        ++draws;
    }
    void draw_pass(gfx::WCanvas*, int pass) override { passes.push_back(pass); }
    static void fault() { platform::crash::write_to_address_zero(); }

    std::function<void(probe&)> on_update;
    std::function<void(probe&, int)> on_cmd;
    int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    int draws = 0;
    std::vector<int> passes;
    bool fault_on_hit = false;
    bool fault_on_draw = false;

private:
    probe_log* log_;
    int init_result_;
};

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { group_ = new gamengine::world::group(); }
    void TearDown() override { delete group_; }

    probe* make(int id, const std::string& args = "", int init_result = 0) {
        const argument a(args);
        return static_cast<probe*>(group_->add(new probe(&log_, init_result), id, a));
    }
    // P0's world step and P3's deletion, as the frame runs them.
    void frame() {
        group_->execute_stuff_command();
        group_->release_deferred();
        group_->release_garbage();
    }

    gamengine::world::group* group_ = nullptr;
    probe_log log_;
};

}  // namespace vell_test
