// The main window's poll of the engine's status, on engines whose status
// block is set by the test: failures and the download page, the go-ahead
// refused while a game runs, the bars' limits and the start button.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "download/autoupdate/autoupdate.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_dlg.h"
#include "platform/ipc.h"
#include "tests/launcher/gtk_env.h"
#include "tests/support/scratch.h"

#include <filesystem>

namespace {

using namespace launcher;

// Feeds the main window's status poll with engine states set by hand and checks the boxes, the
// printed text, the poll timer, the bars and the start button that follow. fake_engine hands out
// the inherited status block by reference, so a test writes a status and then calls poll(), which
// runs one PollAutoupdateStatus directly and returns its output. The fixture's message_box records
// the text and buttons in boxes and returns answer at once, so answer has to be set before poll().
// The tests own their engines and take the pointer back from the window before either is
// destroyed.
struct fake_engine : autoupdate::autoupdate_class {
    fake_engine() : autoupdate_class(nullptr) {}
    autoupdate::autoupdate_status& st() { return status_; }
};

struct poll_fixture : ::testing::Test {
    // Before the fixture's window reads its skin.
    static void SetUpTestSuite() {
        std::string why;
        // The fixture's dlg member is built before SetUp runs, so GTK and the resource folder must
        // be ready here. The result is dropped because gtk_ready keeps it in a static; REQUIRE_GTK
        // in SetUp asks again and skips the test if it was false.
        launcher_test::gtk_ready(&why);
    }
    void SetUp() override {
        REQUIRE_GTK();
        ASSERT_TRUE(dlg.Create());
        dlg.AfterInitDialog();
        dlg.message_box = [this](const std::string& text, platform::BoxButtons b) {
            boxes.emplace_back(text, b);
            return answer;
        };
        dlg.m_pAutoupdate = &engine;
        dlg.close_wait_ms = 50;  // these engines never run
        // Set on the application object, not on dlg, so it also holds for the windows a test
        // builds itself.
        theApp().web()[7] = "http://127.0.0.1:1/download";
    }
    void TearDown() override { dlg.m_pAutoupdate = nullptr; }
    // The poll; what it printed (the headless browser opener prints there).
    std::string poll() {
        testing::internal::CaptureStdout();
        dlg.PollAutoupdateStatus();
        return testing::internal::GetCapturedStdout();
    }
    fake_engine engine;
    ClauncherDlg dlg;
    std::vector<std::pair<std::string, platform::BoxButtons>> boxes;
    int answer = platform::IDOK;
};

using Poll = poll_fixture;

TEST_F(Poll, FailuresEndTheProgramAndOnlyPackAndVersionStepsOpenTheDownloadPage) {
    // The status of the step that failed, and whether its failure opens the download page.
    const std::pair<int, bool> rows[] = {{4, true}, {5, true}, {6, false}, {7, true}, {8, true}, {14, false}};
    for (const auto& [status, opens] : rows) {
        // A new window for each row: a failure leaves the window ended and busy, so it cannot take
        // the next one.
        ClauncherDlg d;
        ASSERT_TRUE(d.Create());
        d.AfterInitDialog();
        int shown = 0;
        d.message_box = [&](const std::string&, platform::BoxButtons b) {
            EXPECT_EQ(b, platform::BoxButtons::ok);
            ++shown;
            return platform::IDOK;
        };
        fake_engine e;
        e.st().status = status;
        // The flag makes the status a failed step. Without it, status 14 is an ordinary download
        // step that moves the bars, as a later test shows.
        e.st().m_error = true;
        d.m_pAutoupdate = &e;
        testing::internal::CaptureStdout();
        d.PollAutoupdateStatus();
        const std::string out = testing::internal::GetCapturedStdout();
        // e is declared after d and is destroyed first, so d must not keep its address.
        d.m_pAutoupdate = nullptr;
        EXPECT_EQ(shown, 1) << status;
        EXPECT_TRUE(d.ended()) << status;
        EXPECT_EQ(d.result(), -1) << status;
        EXPECT_EQ(out.find("open_web_address http://127.0.0.1:1/download") != std::string::npos, opens)
            << status << ": " << out;
        // A later poll does nothing while the box's work is done.
        EXPECT_TRUE(d.m_bBusy);
    }
}

TEST_F(Poll, GoAheadWaitsWhileAGameRunsAndCancelEndsTheProgram) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The lock is taken in a second process, so that it is held by someone other than the program
    // that polls. It stays held while the child sits in pause().
    const pid_t game = fork();
    if (game == 0) {
        platform::SlotLock lock;
        char c = lock.try_take("pemu_4") == platform::SlotLock::Result::taken ? 'y' : 'n';
        (void)!write(p[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock; without this wait the poll could run before
    // the lock is taken.
    ASSERT_EQ(read(p[0], &c, 1), 1);
    engine.st().status = 1;
    answer = platform::IDCANCEL;
    poll();
    // The child does not leave pause() by itself. It is killed and reaped before the ASSERT below,
    // which could end the test early.
    kill(game, SIGKILL);
    waitpid(game, nullptr, 0);
    close(p[0]);
    close(p[1]);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "检测到有游戏在运行，请关闭所有Vellmar再重新运行！");
    EXPECT_EQ(boxes[0].second, platform::BoxButtons::retry_cancel);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(dlg.result(), -1);
    EXPECT_FALSE(dlg.timer_running(1001)) << "the poll stays stopped";
}

TEST_F(Poll, NoGameGivesTheGoAheadAtOnceAndRestartsThePoll) {
    engine.st().status = 13;
    poll();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(dlg.m_bBusy);
    EXPECT_TRUE(dlg.timer_running(1001));
    EXPECT_FALSE(dlg.ended());
}

TEST_F(Poll, FileBarStopsAtAHundredAndStartWaitsForTheLastStep) {
    engine.st().status = 14;
    engine.st().item_size = 10u;
    engine.st().item_done = 50u;  // 500 % and more, as computed
    // One file of four is done, so the total bar must read 1 * 100 / 4 = 25; the file in progress
    // adds nothing to it.
    engine.st().download_count = 4u;
    engine.st().done_count = 1u;
    engine.st().server_sub_version = "s2";
    engine.st().local_sub_version = "s1";
    // Makes sure the raw value is over the limit, so that the 100 read from the bar below proves
    // the cut.
    ASSERT_GT(engine.st().file_percent(), 100);
    poll();
    EXPECT_EQ(dlg.m_progressFile.GetPos(), 100);
    EXPECT_EQ(dlg.m_progressTotal.GetPos(), 25);
    EXPECT_EQ(dlg.lan()->m_label1010.text(), "服务器:s2");
    EXPECT_EQ(dlg.lan()->m_label1007.text(), "客户端:s1");
    EXPECT_TRUE(dlg.m_btnStart.IsDisabled());
    // Status 18 must still leave the button disabled; 19 is the one that enables it and stops the
    // poll.
    engine.st().status = 18;
    poll();
    EXPECT_TRUE(dlg.m_btnStart.IsDisabled());
    engine.st().status = 19;
    poll();
    EXPECT_FALSE(dlg.m_btnStart.IsDisabled());
    EXPECT_TRUE(dlg.m_bBusy);
    EXPECT_FALSE(dlg.timer_running(1001));
    // After the last step a close asks nothing.
    dlg.OnClose();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(dlg.ended());
}

}  // namespace

namespace {

TEST_F(Poll, StartCopiesTheMiniProgramWhenTheGameIsMissingAndReportsNeither) {
    vell_test::ScratchDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    // The start button looks for its files by relative name, so the test moves into an empty
    // folder, where neither vell nor vell_mini exists.
    std::filesystem::current_path(dir.path());
    dlg.OnBnClickedButtonStart();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "没有找到文件vell.exe");
    EXPECT_FALSE(dlg.ended()) << "the dialog stays";

    // A shell script stands in for the mini program and records its arguments, which shows both
    // that the copy was started and how.
    vell_test::write_text("vell_mini", "#!/bin/sh\necho \"$@\" > started.txt\n");
    dlg.OnBnClickedButtonStart();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(vell_test::read_text("vell"), vell_test::read_text("vell_mini"));
    // The program runs on its own after the click, so the test waits up to 500 * 10 ms = 5 s for
    // its file.
    for (int i = 0; i < 500 && !std::filesystem::exists("started.txt"); ++i) usleep(10000);
    // The shell creates started.txt before echo fills it, so the file may still be empty when it
    // is first seen.
    usleep(50000);
    EXPECT_EQ(vell_test::read_text("started.txt"), "-launcher\n");
    std::filesystem::current_path(old);
}

}  // namespace
