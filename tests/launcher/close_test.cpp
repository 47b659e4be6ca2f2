// Closing the launcher: the question while the update has not ended, and a
// quit while the packs are written, which takes effect after the member
// being written and leaves whole packs.
#include "tests/download/autoupdate/update_fixture.h"

#include "launcher/launcher_dlg.h"
#include "tests/launcher/gtk_env.h"

namespace {

using namespace update_test;

class CloseDuringPacking : public UpdateTest {};

TEST_F(CloseDuringPacking, QuitStopsBetweenMembersWithinABoundAndLeavesAWholePack) {
    build_packs(install_, {{"scene\\old.dat", "old"}});
    write_file(install_ / "init/version.ini", version_file(3, "2026-11-01--00-00-00"));
    constexpr int members = 400;
    tree fresh;
    for (int i = 0; i < members; ++i) fresh["scene\\m" + std::to_string(i) + ".dat"] = std::string(4000, char('a' + i % 26));
    write_tree(server_tree_, fresh);
    update_server srv(server_tree_, 3, "2026-12-01--00-00-00");
    ASSERT_GT(srv.port(), 0);

    auto* engine = new autoupdate::autoupdate_class(utility());
    autoupdate::begin_autoupdate(*engine, param_for(srv));
    const auto t0 = std::chrono::steady_clock::now();
    bool packing = false;
    while (!engine->run_ended() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) {
        const autoupdate::autoupdate_status st = engine->copy_status();
        if (st.status == 13) engine->set_download_cmd();
        if (st.status == 15 && st.group_done > 0) {
            packing = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(packing) << "the run never showed a pack being written";
    const auto q0 = std::chrono::steady_clock::now();
    engine->quit();
    EXPECT_TRUE(engine->wait_run_ended(5000));
    const auto waited = std::chrono::steady_clock::now() - q0;
    const std::uint32_t done = engine->copy_status().group_done;
    autoupdate::end_autoupdate(engine);
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_LT(done, static_cast<std::uint32_t>(members)) << "the quit took effect before the group ended";

    // The pack is whole: it passes its checks and holds exactly the members
    // written before the quit, each with its bytes.
    int error = 0;
    utility()->close();
    EXPECT_EQ(utility()->pack_check("scene", &error), 0) << error;
    int present = 0;
    for (const auto& [rel, bytes] : fresh) {
        const std::string got = pack_member("scene", rel.substr(6));
        if (got == "<missing>") continue;
        EXPECT_EQ(got, bytes) << rel;
        ++present;
    }
    EXPECT_EQ(present, static_cast<int>(done));
    EXPECT_EQ(pack_member("scene", "old.dat"), "old");
}

class CloseQuestion : public UpdateTest {};

TEST_F(CloseQuestion, AnUnfinishedUpdateAsksAndNoKeepsTheWindow) {
    REQUIRE_GTK();
    launcher::ClauncherDlg dlg;
    std::vector<std::string> asked;
    int answer = platform::IDNO;
    dlg.message_box = [&](const std::string& text, platform::BoxButtons b) {
        asked.push_back(text);
        EXPECT_EQ(b, platform::BoxButtons::yes_no);
        return answer;
    };
    ASSERT_TRUE(dlg.Create());
    dlg.OnClose();
    EXPECT_EQ(asked, std::vector<std::string>{"自动更新并未完成，你想退出吗？"});
    EXPECT_FALSE(dlg.ended());
    // Esc in the companion asks the window to close: the same question.
    gtk_widget_realize(dlg.window());
    dlg.companion()->OnCancel();
    launcher_test::pump_until([&] { return asked.size() == 2; }, 2000);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_FALSE(dlg.ended());
    answer = platform::IDYES;
    dlg.OnClose();
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), 0);
}

}  // namespace
