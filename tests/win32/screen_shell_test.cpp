// The game's side of the micro client: the base data's set-up runs once (the
// registries and the download size list read then and never again), the
// OpenGL canvas is forced, and the hand-off starts once the main window
// exists: the copy is then listed under its window's title and another
// copy's request arrives in the window's message queue.
#include "game/screen_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "download/download_handoff.h"
#include "download/download_service.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "game/game.h"
#include "game/misc/logs.h"
#include "game/python/os_host.h"
#include "platform/ipc.h"
#include "platform/window.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(MicroClient, BaseDataSetsUpOnceAndTheHandOffStartsWithTheWindow) {
    vell_test::ScratchDir scratch;
    const fs::path old = fs::current_path();
    fs::current_path(scratch.path());
    write("init/zgp_info.ini", "shape/char/0123/walk.zgp 8 6 96 120 48 110\n");
    write("init/jpg_info.ini", "scene/m1/a.jpg 640 480\n");
    write("init/full_crc.txt", "shape\\a.spt 1234 8\n");
    g_OpenGLCanvas = 0;

    install_screen_shell();
    init_micro_client(false, true);
    EXPECT_FALSE(g_MicroClient);
    EXPECT_EQ(g_OpenGLCanvas, 0);
    EXPECT_TRUE(micro_client_second_flag());
    ASSERT_NE(sprite::hooks().find_zgp_info, nullptr);
    const sprite::zgp_info* z = sprite::hooks().find_zgp_info("shape\\char\\0123\\walk.zgp");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->directions, 8);
    EXPECT_EQ(z->frames, 6);
    EXPECT_EQ(z->width, 96);
    EXPECT_EQ(z->key_y, 110);
    const sprite::jpg_info* j = sprite::hooks().find_jpg_info("scene/m1/a.jpg");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->width, 640);
    std::uint32_t crc = 0, size = 0;
    EXPECT_TRUE(full_crc_entry("shape\\a.spt", crc, size));
    EXPECT_EQ(crc, 1234u);

    // A later call changes the flags only.
    write("init/full_crc.txt", "shape\\b.spt 1 1\n");
    init_micro_client(true, false);
    EXPECT_TRUE(g_MicroClient);
    EXPECT_FALSE(micro_client_second_flag());
    // The canvas the start-up then makes is the OpenGL one: it takes the
    // kind from the game's choice, which stays once made.
    win32shell::set_game_hooks(&game_shell_hooks());
    win32shell::take_opengl_choice();
    EXPECT_EQ(g_OpenGLCanvas, 1);
    init_micro_client(false, false);
    win32shell::take_opengl_choice();
    EXPECT_EQ(g_OpenGLCanvas, 1);
    win32shell::set_game_hooks(nullptr);
    EXPECT_FALSE(full_crc_entry("shape\\b.spt", crc, size));
    EXPECT_NE(script_os().init_micro_client, nullptr);

    // No window yet: no hand-off.
    g_ClientNumber = 4;
    process_finished_downloads();
    EXPECT_FALSE(handoff_running());

    ASSERT_TRUE(platform::window_system_init());
    GameApp app(nullptr);
    app.m_hWnd = platform::create_window(std::string(k_micro_title_prefix) + "4", 0, 0, 200, 100);
    ASSERT_NE(app.m_hWnd, nullptr);
    g_App = &app;
    process_finished_downloads();
    ASSERT_TRUE(handoff_running());
    bool listed = false;
    for (const auto& c : platform::running_copies())
        listed |= c.slot == 4 && c.title == std::string(k_micro_title_prefix) + "4";
    EXPECT_TRUE(listed);

    // Copy 3 asks; the request waits in the main window's queue.
    platform::CopyChannel three;
    ASSERT_TRUE(three.open(3));
    ASSERT_TRUE(three.post(4, CMD_DOWNLOAD, 3, 17));
    platform::WinMessage m;
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i) {
        while (platform::peek_message(&m, true))
            if (m.msg == CMD_DOWNLOAD) {
                got = true;
                break;
            }
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(m.window, app.m_hWnd);
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_EQ(m.lparam, 17);

    handoff_stop();
    download_close();
    g_App = nullptr;
    platform::destroy_window(app.m_hWnd);
    app.m_hWnd = nullptr;
    fs::current_path(old);
}

}  // namespace
