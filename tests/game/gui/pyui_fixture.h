#pragma once
// The set-up of the tests that drive widgets through the module pyui: the
// script host with the toolkit's root panels and the widget factory, the
// DejaVu font, pictures served from memory (a 16-bit BMP and zgp packs
// written by the project's zgp writer), and a software canvas to draw the
// root panels on.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "game/gui/exedit.h"
#include "game/gui/root_panels.h"
#include "game/gui/ui_factory.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/uiworld/uiworld_types.h"
#include "tests/game/gui/ui_fixture.h"
#include "tests/game/gui/solid_packs.h"
#include "tests/support/dejavu.h"

namespace vell_test {


inline std::map<std::string, std::vector<uint8_t>>& memory_files() {
    static std::map<std::string, std::vector<uint8_t>> f;
    return f;
}

inline bool read_memory_file(const char* path, std::vector<uint8_t>* out) {
    auto it = memory_files().find(path);
    if (it == memory_files().end()) return false;
    *out = it->second;
    return true;
}

// A 16-bit BMP of one colour.
inline std::vector<uint8_t> solid_bmp565(int w, int h, uint16_t c) {
    auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    const int row = (2 * w + 3) & ~3;
    std::vector<uint8_t> v{'B', 'M'};
    put32(v, uint32_t(54 + row * h));
    put32(v, 0);
    put32(v, 54);
    put32(v, 40);
    put32(v, uint32_t(w));
    put32(v, uint32_t(h));
    put16(v, 1);
    put16(v, 16);
    for (int i = 0; i < 6; ++i) put32(v, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) put16(v, c);
        for (int k = 2 * w; k < row; ++k) v.push_back(0);
    }
    return v;
}

// A pack of solid w x h frames, frame i in colours[i].
inline std::vector<uint8_t> solid_zgp(int w, int h, const std::vector<uint16_t>& colours) {
    return solid_pack(int(colours.size()), w, h, colours);
}

class PyuiTest : public UiTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(vell_test::kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        gamengine::gui::regist_uiobject();
        // The character preview lives with the world and joins the table last.
        game::uiworld::register_character_widget(gamengine::gui::regist_uiobject_type);
        gfx::release_fonts();
        gfx::set_font_file_reader(vell_test::dejavu_reader);
        memory_files().clear();
        memory_files()["ui/pic.bmp"] = solid_bmp565(4, 3, 0x07E0);
        memory_files()["ui/b.zgp"] = solid_zgp(20, 10, {0xF800, 0x07E0, 0x001F, 0x8410});
        gfx::set_data_file_reader(read_memory_file);
        gamengine::input::queues().reset();
        org_fps = 30, cur_fps = 30, render_fps = 31;
        base_live_ = gamengine::gui::counts().live;
        UiTest::SetUp();
        gfx::init_font();
        ASSERT_EQ(init_panel(1), 0);
        ASSERT_TRUE(run("import pyui, game, login\nroot = " + std::to_string(gamepy::login_root_panel()) +
                        "\ngroot = " + std::to_string(gamepy::game_root_panel())));
    }
    // A soft restart with the given scripts in place: the old interpreter,
    // its widgets and handles go, the new one gets fresh root panels.
    void restart_with(const std::map<std::string, std::string>& scripts) {
        gamengine::gui::exedit::active_edit = nullptr;
        gamengine::gui::clear_posted_messages();
        stop();
        for (const auto& [name, source] : scripts) write_script(name, source);
        gamengine::gui::install_root_panels();
        PyImport_AppendInittab("uitest", PyInit_uitest);
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(run("import recorder"));
        ASSERT_EQ(init_panel(1), 0);
        ASSERT_TRUE(run("import pyui, game, login\nroot = " + std::to_string(gamepy::login_root_panel()) +
                        "\ngroot = " + std::to_string(gamepy::game_root_panel())));
    }
    void TearDown() override {
        if (!interpreter_running()) return UiTest::TearDown();
        gamengine::gui::exedit::active_edit = nullptr;
        gamengine::gui::clear_leave_object();
        gamengine::gui::clear_posted_messages();
        UiTest::TearDown();
        sprite::graph_cache().Clear();
        sprite::sprite_cache().Clear();
        gfx::set_data_file_reader(nullptr);
        gfx::release_fonts();
        gfx::set_font_file_reader(nullptr);
        EXPECT_EQ(gamengine::gui::counts().live, base_live_) << "widgets leaked or freed twice";
    }
    // The widget behind a script expression's handle (null when stale).
    gamengine::gui::uiobject* widget(const std::string& expression) {
        const long long h = std::stoll(eval(expression));
        return static_cast<gamengine::gui::uiobject*>(
            gamepy::engine_handles().find(h, gamepy::object_kind::widget));
    }
    // Draws a root panel's tree on the canvas cleared to bg.
    void paint(gamengine::gui::panel_top* root, uint16_t bg = 0) {
        canvas_.BeginRender();
        root->render(&canvas_);
        canvas_.Clear(bg);
        canvas_.Render();
    }
    uint16_t px(int x, int y) const { return canvas_.Row(y)[x]; }
    // Pixels of the rectangle that differ from c.
    int count_not(int x, int y, int w, int h, uint16_t c) const {
        int n = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) n += px(i, j) != c;
        return n;
    }

    gfx::WCanvas canvas_{1024, 768};
    int base_live_ = 0;
};

}  // namespace vell_test
