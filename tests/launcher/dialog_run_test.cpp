// The launcher's window from start to the game's start, in-process under a
// private X server, against the stand-in update server: the library is
// copied and loaded, the update runs with its status and progress shown, the
// go-ahead waits while a game holds a client slot, the news page loads with
// its "app:" link cancelled, and the start button starts "vell -launcher".
#include "tests/download/autoupdate/update_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include "engine/win32/main.h"
#include "platform/ipc.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_dlg.h"
#include "launcher/stowlib_binding.h"
#include "tests/launcher/gtk_env.h"

#include <webkit2/webkit2.h>

namespace {

using namespace update_test;
using launcher_test::pixbuf_pixel;
using launcher_test::rgba;

const std::string old_sub = "2026-11-01--00-00-00";
const std::string new_sub = "2026-12-01--00-00-00";

pid_t hold_slot(const char* name) {
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Keeps none of the test's output open.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        platform::SlotLock lock;
        char c = lock.try_take(name) == platform::SlotLock::Result::taken ? 'y' : 'n';
        (void)!write(p[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    (void)!read(p[0], &c, 1);
    close(p[0]);
    close(p[1]);
    return c == 'y' ? pid : -1;
}

class LauncherRun : public UpdateTest {};

TEST_F(LauncherRun, UpdatesShowsProgressWaitsForTheGameAndStartsIt) {
    REQUIRE_GTK();
    // An old installation and the server's new version.
    build_packs(install_, {{"scene\\a.jpg", "old picture"}, {"script\\main.py", "print('old')"}});
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    write_tree(server_tree_, {{"scene\\a.jpg", "new picture, longer than before"},
                              {"scene\\new.dat", std::string(300000, 'n')},
                              {"script\\main.py", "print('new')"},
                              {"readme.txt", "read me"}});
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);
    write_file(install_ / "init/autoupdate_address.ini",
               "[main]\nlan = " + srv.url("/http_ftp_update") + "\nfirst = " + srv.url("/first") +
                   "\nmyip = " + srv.url("") + "\nstall_seconds = 2\n");
    write_file(install_ / "init/autoupdate_server.ini",
               "[main]\nip0 = " + srv.host() + "\nCDN = " + srv.url("/first") + "\nhtml_navi = " +
                   srv.url("/news.html") + "\nhtml_download = " + srv.url("/download") + "\n");
    fs::create_directories(install_ / "log");
    {
        // Every address the run uses is the stand-in server's.
        autoupdate::launcher_config c;
        autoupdate::read_launcher_config(c);
        ASSERT_EQ(c.param.servers, std::vector<std::string>{srv.host()});
        ASSERT_EQ(c.param.ip, srv.url("/http_ftp_update"));
    }
    fs::copy_file(VELL_STOWLIB_PATH, install_ / launcher::stowlib_file());
    // The game program: records the arguments it was started with.
    write_file(install_ / "vell", "#!/bin/sh\necho \"$@\" > started.txt\n");
    ::chmod((install_ / "vell").c_str(), 0755);

    // A game holds client slot 2 until the launcher asks.
    pid_t game = hold_slot("pemu_2");
    ASSERT_GT(game, 0);
    struct reaper {
        pid_t& pid;
        ~reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{game};

    launcher::ClauncherDlg dlg;
    std::vector<std::pair<std::string, platform::BoxButtons>> boxes;
    dlg.message_box = [&](const std::string& text, platform::BoxButtons b) {
        boxes.emplace_back(text, b);
        if (b == platform::BoxButtons::retry_cancel) {
            // The player closes the game and presses Retry.
            if (game > 0) {
                kill(game, SIGKILL);
                waitpid(game, nullptr, 0);
                game = -1;
            }
            return platform::IDRETRY;
        }
        return platform::IDOK;
    };
    ASSERT_TRUE(dlg.OnInitDialog());
    gtk_widget_show_all(dlg.window());
    launcher::CLanStandardDlg* lan = dlg.lan();
    ASSERT_NE(lan, nullptr);
    ASSERT_TRUE(lan->m_html);
    EXPECT_EQ(lan->m_label1018.text(), "正在检查是否有更新......");
    EXPECT_TRUE(dlg.m_btnStart.IsDisabled());
    std::vector<std::string> app_addresses;
    lan->m_html->on_app_address = [&](const std::string& rest) { app_addresses.push_back(rest); };

    // The library copy is loaded 200 ms after the window opens.
    ASSERT_TRUE(launcher_test::pump_until([] { return g_zu != nullptr; }, 10000));
    EXPECT_TRUE(fs::exists(install_ / "temp/stowlib.bin"));
    // Keeps the loaded copy mapped after the launcher unloads it, so that the
    // leak check at exit still sees the library's own long-lived tables.
    EXPECT_NE(dlopen("./temp/stowlib.bin", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr);

    // The run to its end; what the labels and bars showed on the way.
    std::set<std::string> steps_shown;
    std::set<int> totals;
    ASSERT_TRUE(launcher_test::pump_until(
        [&] {
            steps_shown.insert(lan->m_label1018.text());
            totals.insert(dlg.m_progressTotal.GetPos());
            return !dlg.m_btnStart.IsDisabled() || dlg.ended();
        },
        120000))
        << lan->m_label1018.text();
    auto boxes_text = [&] {
        std::string t;
        for (auto& b : boxes) t += b.first + "\n";
        return t + read_file(install_ / "log/launcher.log") + read_file(install_ / "log/autoupdate.log");
    };
    ASSERT_FALSE(dlg.ended()) << boxes_text();
    ASSERT_NE(dlg.m_pAutoupdate, nullptr);
    EXPECT_EQ(dlg.m_pAutoupdate->copy_status().status, 19);
    EXPECT_EQ(game, -1) << "the go-ahead was asked for while the game ran";
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].first, "检测到有游戏在运行，请关闭所有Vellmar再重新运行！");
    EXPECT_EQ(pack_member("scene", "new.dat"), std::string(300000, 'n'));
    utility()->close();
    EXPECT_EQ(lan->m_label1010.text(), "服务器:" + new_sub);
    EXPECT_EQ(lan->m_label1007.text(), "客户端:" + old_sub);
    EXPECT_EQ(dlg.m_progressTotal.GetPos(), 100);
    // At least one step on the way, and the last step.
    EXPECT_GE(steps_shown.size(), 2u);
    EXPECT_EQ(lan->m_label1018.text().rfind(autoupdate::autoupdate_status::step_name(19), 0), 0u)
        << lan->m_label1018.text();
    EXPECT_GT(totals.size(), 1u);

    // The news page: loaded from the server, its "app:" link cancelled and
    // handed on, the page still the news page.
    ASSERT_TRUE(launcher_test::pump_until(
        [&] {
            const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(lan->m_html->widget()));
            return !dlg.m_bNavigating && t && std::string(t) == "news shown";
        },
        30000));
    EXPECT_EQ(app_addresses, std::vector<std::string>{"hello/world"});
    EXPECT_EQ(lan->m_html->LocationURL(), srv.url("/news.html"));

    // The composed window: the face, the start button enabled, the total bar full.
    launcher_test::pump_for(400);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(dlg.window()), 0, 0, dlg.width(), dlg.height());
    ASSERT_NE(shot, nullptr);
    const launcher::wnd_rect start = dlg.m_btnStart.rect();
    const launcher::wnd_rect total = dlg.m_progressTotal.rect();
    const launcher::wnd_rect file = dlg.m_progressFile.rect();
    EXPECT_EQ(pixbuf_pixel(shot, 0, 0), (rgba{0, 0, 0, 255}));
    EXPECT_EQ(pixbuf_pixel(shot, 40, 560), (rgba{0x10, 0x18, 0x30, 255}));
    EXPECT_EQ(pixbuf_pixel(shot, start.x + start.w / 2, start.y + start.h / 2), (rgba{0x30, 0x60, 0xC0, 255}));
    EXPECT_EQ(pixbuf_pixel(shot, total.x + 4, total.y + 8), (rgba{0xF0, 0x90, 0x10, 255}));
    EXPECT_EQ(pixbuf_pixel(shot, total.x + total.w - 4, total.y + 8), (rgba{0xF0, 0x90, 0x10, 255}));
    EXPECT_EQ(pixbuf_pixel(shot, file.x + 1, file.y + 8), (rgba{0x28, 0x28, 0x30, 255}));
    g_object_unref(shot);

    // Start: "vell -launcher", then the launcher ends the engine and the
    // library, and closes.
    dlg.on_motion(start.x + 5, start.y + 5);
    dlg.on_press(start.x + 5, start.y + 5);
    dlg.on_release(start.x + 5, start.y + 5);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.m_pAutoupdate, nullptr);
    EXPECT_EQ(g_zu, nullptr);
    EXPECT_FALSE(fs::exists(install_ / "temp/stowlib.bin"));
    const auto t0 = std::chrono::steady_clock::now();
    while (!fs::exists(install_ / "started.txt") && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string args = read_file(install_ / "started.txt");
    EXPECT_EQ(args, "-launcher\n");
    EXPECT_TRUE(passes_launcher_gate(" " + args.substr(0, args.size() - 1)));

    const std::string log = read_file(install_ / "log/launcher.log");
    for (const char* line : {"ClauncherDlg::OnInitDialog", "Navigate2", "ClauncherDlg::StartAutoupdate",
                             "create_handle ok", "start ok", "autoupdate_status_wait_download_cmd",
                             "pydisplay::IsGameOpen", "AfxMessageBox::RETRY", "autoupdate_status_end",
                             "Navigate2 complete", "ClauncherDlg::OnBnClickedButtonClose"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
