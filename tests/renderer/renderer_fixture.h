#pragma once
// Shared set-up of the renderer tests: a scratch folder made current, a "res"
// pack written by the pack writer from the sample's shader files (plus what a
// test adds), the game's utility object reading it, and on request a shown
// window with the renderer's GL device, read back after each frame.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "platform/process.h"
#include "platform/window.h"
#include "renderer/graph.h"
#include "renderer/os.h"
#include "renderer/render.h"
#include "renderer/shader.h"
#include "renderer/window.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"

namespace lumrend_test {

// Every shader file the sample's "res" pack holds, by member name.
inline std::map<std::string, std::string> sample_shaders() {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(VELL_SAMPLE_SHADERS))
        files["shaders/" + e.path().filename().string()] = vell_test::read_text(e.path());
    return files;
}

// Messages of the library (standard-output copy) collected for a test.
struct Messages {
    std::string text;
    Messages() { lumrend::set_message_sink([](const char* t, void* u) { static_cast<Messages*>(u)->text += t; }, this); }
    ~Messages() { lumrend::set_message_sink(nullptr, nullptr); }
    bool saw(const std::string& s) const { return text.find(s) != std::string::npos; }
    int count(const std::string& s) const {
        int n = 0;
        for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 1)) ++n;
        return n;
    }
};

using vell_test::ensure_display;

class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directories(dir_ / "data");
        lumrend::set_utility(zek_dll::get_game_utility());
        lumrend::set_os(lumrend::os_windows::instance());
        files_ = sample_shaders();
    }
    void TearDown() override {
        zek_dll::get_game_utility()->close();
        lumrend::set_utility(nullptr);
        platform::set_current_dir(old_cwd_);
    }

    // Writes the "res" pack from files_ with the pack writer and points the
    // game's utility at it.
    void write_res_pack() {
        zek_dll::get_game_utility()->close();
        std::filesystem::remove_all(dir_ / "src");
        std::filesystem::remove(dir_ / "data/res.hea");
        std::filesystem::remove(dir_ / "data/res.pak");
        std::vector<std::string> names;
        for (const auto& [name, content] : files_) {
            const std::filesystem::path p = dir_ / "src" / name;
            std::filesystem::create_directories(p.parent_path());
            vell_test::write_text(p, content);
            std::string win = name;
            for (char& c : win)
                if (c == '/') c = '\\';
            names.push_back(win);
        }
        zek::get_packmanager()->set_root("data/");
        ASSERT_TRUE(zek::pack_create("res", 0, 0, ""));
        uint32_t count = 0;
        ASSERT_TRUE(zek::pack_insert_files("res", names, "src\\", "", count));
        ASSERT_EQ(count, names.size());
        zek::get_packmanager()->close();
        zek_dll::get_game_utility()->set_path("data/", "");
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    std::map<std::string, std::string> files_;
};

// A frame buffer read back as 0xRRGGBB, top row first.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

class GlTest : public PackTest {
protected:
    static constexpr int W = 320, H = 240;

    void SetUp() override {
        PackTest::SetUp();
        std::string why;
        ASSERT_TRUE(ensure_display(&why)) << why;
        ASSERT_TRUE(platform::window_system_init());
        win_ = platform::create_window("renderer test", 0, 0, W, H);
        ASSERT_NE(win_, nullptr);
        platform::show_window(win_, true);
    }
    void TearDown() override {
        stop_device();
        if (win_) platform::destroy_window(win_);
        PackTest::TearDown();
    }

    // The window record, its renderer and the device, as the first
    // gl_create builds them.
    lumrend::window_render_gl* start_device(int w = W, int h = H) {
        write_res_pack();
        lumrend::window_params p;
        p.right = w;
        p.bottom = h;
        lumrend::os_windows::instance()->set_window(win_);
        EXPECT_TRUE(lumrend::init_window(p));
        r_ = lumrend::get_window()->renderer;
        EXPECT_TRUE(r_->create_device(w, h));
        return r_;
    }
    // As the library's destruction: the cache's textures, then the device.
    void stop_device() {
        if (!lumrend::get_window()) return;
        lumrend::get_graph().close_texture();
        lumrend::get_graph().close_resource();
        r_->term_device(false);
        lumrend::delete_window();
        r_ = nullptr;
    }

    Picture read_back(int w = W, int h = H) const {
        Picture p;
        p.w = w;
        p.h = h;
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgb.data());
        p.px.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &rgb[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4];
                p.px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            }
        return p;
    }

    platform::WindowHandle win_ = nullptr;
    lumrend::window_render_gl* r_ = nullptr;
};

}  // namespace lumrend_test
