/*
 * Drives the launcher's main window and the update engine behind it. After the window is built,
 * three GLib timers do the work: one starts the engine once, one polls its status into labels and
 * progress bars, and one redraws when asked. Everything here runs in the main loop, and `m_bBusy`
 * keeps polls out while a message box is open or the update is over. Reaching status 19 enables
 * the start button; failures lead to `EndDialog(-1)`. Closing normally stops the engine before the
 * loop is left.
 */
#include "launcher/launcher_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <cstring>

#include "download/autoupdate/autoupdate_param.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_log.h"
#include "launcher/stowlib_binding.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_names.h"
#include "platform/time.h"

namespace launcher {

namespace {

// The ids must stay consecutive: `timers_` is indexed by id minus `k_timer_poll`, so 1001 is slot
// 0 and 1003 slot 2.
constexpr int k_timer_poll = 1001;
constexpr int k_timer_render = 1002;
constexpr int k_timer_start = 1003;

// A GLib callback takes a single pointer, so dialog and id travel together. The timer source owns
// this and deletes it when it is removed.
struct timer_arg {
    ClauncherDlg* dlg;
    int id;
};

// Tests by opening, so a file that exists but may not be read counts as absent.
bool readable(const std::string& path) {
    std::FILE* f = platform::files::open(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

ClauncherDlg::ClauncherDlg() : CTranslucentDialog(159) {
    // Held as a callable, so the message boxes of this dialog can be replaced.
    message_box = [](const std::string& text, platform::BoxButtons b) {
        return platform::message_box(text, "Vellmar", b);
    };
}

ClauncherDlg::~ClauncherDlg() {
    // Timers go first, so no callback can reach the dialog while the engine is being ended.
    for (int id : {k_timer_poll, k_timer_render, k_timer_start}) kill_timer(id);
    end_engine();
    if (loop_) g_main_loop_unref(loop_);
}

CStandardDialog* ClauncherDlg::CreateStandardDialog() { return new CLanStandardDlg(this); }

bool ClauncherDlg::OnInitDialog() {
    launcher_log("ClauncherDlg::OnInitDialog");
    if (!Create()) return false;
    gtk_window_set_title(GTK_WINDOW(window()), "Vellmar");
    autoupdate::load_launcher_config();
    AfterInitDialog();
    launcher_log("CTranslucentDialog::AfterInitDialog");
    // The timers fire only once the main loop runs. Polling begins before the engine exists, and
    // `PollAutoupdateStatus` returns at once until then.
    set_timer(k_timer_poll, 100);
    set_timer(k_timer_render, 150);
    set_timer(k_timer_start, 200);
    NavigateHome();
    // Stays disabled until the poll sees status 19.
    m_btnStart.EnableWindow(false);
    launcher_log("ClauncherDlg::OnInitDialog end");
    return true;
}

void ClauncherDlg::InitChildWindows() {
    if (png_ptr icon = load_png_resource(128)) {
        GdkPixbuf* pb = gdk_pixbuf_get_from_surface(icon->surface, 0, 0, icon->width(), icon->height());
        if (pb) {
            gtk_window_set_icon(GTK_WINDOW(window()), pb);
            g_object_unref(pb);
        }
    }
    // The controls' places in template 102.
    dialog_font_record rec;
    std::map<int, wnd_rect> at;
    // Only the pixel rectangles at 96 dots per inch are wanted. Returning true for each id keeps
    // the walk going to the last item; false would stop it early.
    load_dialog_font(rec, 102, 96, [&](int id, const wnd_rect& r, const PangoFontDescription*) {
        at[id] = r;
        return true;
    });
    // The rectangles are already copied into `at`, so the font can be given back before the
    // controls are created.
    restore_dialog_font(rec);
    m_btnClose.Create(1025, at[1025]);
    m_btnStart.Create(3, at[3], true, true);
    m_btnMin.Create(1009, at[1009]);
    m_btnGm.Create(1028, at[1028]);
    m_btnWeb.Create(1029, at[1029]);
    m_btnForum.Create(1030, at[1030]);
    m_btnPay.Create(1031, at[1031]);
    m_btnRegist.Create(1032, at[1032]);
    m_progressFile.Create(1001, at[1001]);
    m_progressTotal.Create(1000, at[1000]);
    m_btnDownload.Create(1033, at[1033]);

    m_btnClose.SetImages(208, 210, 209, 178);
    m_btnMin.SetImages(231, 234, 233, 232);
    m_btnStart.SetImages(219, 222, 221, 220);
    m_btnGm.SetImages(215, 218, 217, 216);
    m_btnWeb.SetImages(211, 214, 213, 212);
    m_btnForum.SetImages(223, 226, 225, 224);
    // A configured target of "99" selects a different set of pictures for this button.
    if (autoupdate::load_launcher_config().target == "99") m_btnPay.SetImages(240, 243, 242, 241);
    else m_btnPay.SetImages(179, 182, 181, 180);
    m_btnRegist.SetImages(227, 230, 229, 228);
    m_btnDownload.SetImages(235, 238, 237, 236);
    // The range matches the percentages that `PollAutoupdateStatus` sets.
    for (CTranslucentProgressBar* b : {&m_progressFile, &m_progressTotal}) b->SetRange(0, 100);
    m_progressFile.SetImages(169, 206);
    m_progressTotal.SetImages(169, 207);

    m_btnStart.SetClick([this] { OnBnClickedButtonStart(); });
    m_btnClose.SetClick([this] { OnBnClickedButtonClose(); });
    m_btnMin.SetClick([this] { OnBnClickedButtonMin(); });
    m_btnGm.SetClick([this] { OnBnClickedButtonGm(); });
    m_btnWeb.SetClick([this] { OnBnClickedButtonWeb(); });
    m_btnForum.SetClick([this] { OnBnClickedButtonForum(); });
    m_btnPay.SetClick([this] { OnBnClickedButtonPay(); });
    m_btnRegist.SetClick([this] { OnBnClickedButtonRegist(); });
    m_btnDownload.SetClick([this] { OnBnClickedButtonDownload(); });

    // Children are added in this order, which differs from the order of creation; each has its
    // render listener set before it is added.
    CTranslucentWnd* order[] = {&m_progressFile, &m_btnRegist, &m_btnPay,   &m_btnForum, &m_btnWeb,       &m_btnGm,
                                &m_btnDownload,  &m_btnStart,  &m_btnMin,   &m_btnClose, &m_progressTotal};
    for (CTranslucentWnd* w : order) {
        w->SetRenderListener(this);
        AddChild(w);
    }
    InitStatusLabels();
}

void ClauncherDlg::InitStatusLabels() {
    CLanStandardDlg* d = lan();
    if (!d) return;
    for (CLabel* l : {&d->m_label1018, &d->m_label1007, &d->m_label1010}) {
        l->SetBackgroundColors(0x010216);
        l->SetForegroundColor(0xFFFFFF);
        // `paint` then leaves the background out, so whatever lies behind the label shows through.
        l->MakeTransparent(true);
    }
    d->m_label1018.ChangeText("正在检查是否有更新......");
}

void ClauncherDlg::set_timer(int id, unsigned ms) {
    // Restarting an id replaces its source, so an id never has two timers running.
    kill_timer(id);
    auto* arg = new timer_arg{this, id};
    timers_[id - k_timer_poll] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
            auto* a = static_cast<timer_arg*>(p);
            // `OnTimer` may kill the very timer that called it, so the argument is not touched
            // after this call.
            a->dlg->OnTimer(a->id);
            return G_SOURCE_CONTINUE;
        },
        arg, [](gpointer p) { delete static_cast<timer_arg*>(p); });
}

void ClauncherDlg::kill_timer(int id) {
    unsigned& t = timers_[id - k_timer_poll];
    if (t) g_source_remove(t);
    // A zero slot means stopped, which makes killing a timer twice harmless and is what
    // `timer_running` tests.
    t = 0;
}

bool ClauncherDlg::timer_running(int id) const { return timers_[id - k_timer_poll] != 0; }

void ClauncherDlg::OnTimer(int id) {
    switch (id) {
    case k_timer_start:
        // Killed before the start, not after: a message box that runs the main loop would
        // otherwise let the timer fire again and start a second engine.
        kill_timer(k_timer_start);
        StartAutoupdate();
        break;
    case k_timer_poll: PollAutoupdateStatus(); break;
    case k_timer_render: {
        // Logs the end of a navigation once; the flag is set again only by `NavigateHome`.
        if (m_bNavigating && lan() && lan()->m_html && lan()->m_html->GetReadyState() == 4) {
            launcher_log("Navigate2 complete");
            m_bNavigating = false;
        }
        const std::uint32_t now = platform::tick_ms();
        // Drawings are more than 100 ms apart even when delayed ticks arrive close together, and
        // happen only if something asked for one.
        if (now - m_lastRender > 100) {
            m_lastRender = now;
            if (render_requested()) UpdateView();
        }
        break;
    }
    default: break;
    }
}

void ClauncherDlg::NavigateHome() {
    if (!lan() || !lan()->m_html) return;
    const std::string& url = autoupdate::load_launcher_config().web[6];
    lan()->m_html->Navigate2(url);
    launcher_log("Navigate2");
    // `Navigate2` has already put the ready state back to 1, so the render timer cannot take an
    // earlier page's 4 for this one.
    m_bNavigating = true;
}

void ClauncherDlg::StartAutoupdate() {
    launcher_log("ClauncherDlg::StartAutoupdate");
    const autoupdate::autoupdate_param param = autoupdate::load_launcher_config().param;
    // One `code` runs through both steps: the update begins only if the engine was made, and a
    // failure of either reaches the shared branch below.
    int code = load_stowlib(m_pAutoupdate);
    std::printf("create_handle %d %s\n", code, autoupdate_result_text(code));
    if (code == autoupdate_ok) {
        launcher_log("create_handle ok");
        code = autoupdate::begin_autoupdate(*m_pAutoupdate, param);
        std::printf("start %d %s\n", code, autoupdate_result_text(code));
        if (code == 0) launcher_log("start ok");
    }
    std::fflush(stdout);
    if (code != 0) {
        launcher_log(autoupdate_result_text(code));
        message_box(autoupdate_result_text(code), platform::BoxButtons::ok);
        EndDialog(-1);
    }
}

void ClauncherDlg::PollAutoupdateStatus() {
    // Nothing to poll before the engine exists, or while an earlier poll is still inside a message
    // box.
    if (!m_pAutoupdate || m_bBusy) return;
    // One copy of the status serves the whole poll, so the checks and the displayed values belong
    // to the same moment.
    const autoupdate::autoupdate_status as = m_pAutoupdate->copy_status();
    const int status = as.status;
    CLanStandardDlg* d = lan();
    // The engine waits here for permission to download. The timer is stopped and `m_bBusy` set
    // because the loop below may stay in message boxes for a long time.
    if (status == 1 || status == 13) {
        launcher_log("autoupdate_status_wait_download_cmd");
        kill_timer(k_timer_poll);
        m_bBusy = true;
        // Asks again as long as a game is open. Cancel ends the dialog with -1 and leaves
        // `m_bBusy` set, so no later poll goes on.
        while (pydisplay::IsGameOpen()) {
            launcher_log("pydisplay::IsGameOpen");
            if (message_box("检测到有游戏在运行，请关闭所有Vellmar再重新运行！", platform::BoxButtons::retry_cancel) ==
                platform::IDCANCEL) {
                launcher_log("AfxMessageBox::CANCEL");
                EndDialog(-1);
                return;
            }
        }
        launcher_log("AfxMessageBox::RETRY");
        // Lets the engine continue; polling then resumes with a fresh 100 ms timer.
        m_pAutoupdate->set_download_cmd();
        set_timer(k_timer_poll, 100);
        m_bBusy = false;
        return;
    }
    // An error is final: its text is shown once and the dialog ends with -1. `m_bBusy` stays set.
    if (as.m_error) {
        launcher_log("as.m_error");
        kill_timer(k_timer_poll);
        m_bBusy = true;
        const std::string text = m_pAutoupdate->error_text();
        launcher_log(text);
        message_box(text, platform::BoxButtons::ok);
        launcher_log("theApp.open_html(html_download)");
        // For these four states the download page, web address 7, is opened as well.
        if (status == 4 || status == 5 || status == 7 || status == 8) theApp().open_html(7);
        launcher_log("PostQuitMessage(-1)");
        EndDialog(-1);
        return;
    }
    if (d) d->m_label1018.ChangeText(as.step_name() + " " + m_pAutoupdate->get_status_text());
    m_progressTotal.SetPos(as.total_percent());
    // The file percentage may exceed 100, so 104 is shown as 100 to stay within the bar's range.
    m_progressFile.SetPos(std::min(as.file_percent(), 100));
    if (d) {
        d->m_label1010.ChangeText("服务器:" + as.server_sub_version);
        d->m_label1007.ChangeText("客户端:" + as.local_sub_version);
    }
    // The update is done: polling stops with the last values on screen. The engine is kept, since
    // `OnClose` reads its status to decide whether to ask.
    if (status == 19) {
        kill_timer(k_timer_poll);
        m_btnStart.EnableWindow(true);
        m_bBusy = true;
        launcher_log("autoupdate_status_end");
    }
}

bool launch_with_launcher_arg(const std::string& program, int* error) {
    if (platform::start_program(program, {"-launcher"})) return true;
    // Read directly after the failed start, before another call can change `errno`. The caller may
    // pass null when the reason does not matter.
    if (error) *error = errno;
    return false;
}

void ClauncherDlg::OnBnClickedButtonStart() {
    const std::string game = platform::native_program_name("vell.exe");
    const std::string mini = platform::native_program_name("vell_mini.exe");
    // The mini program is copied to the game's name only when the game itself cannot be read; an
    // existing game file is not overwritten.
    if (!readable(game) && readable(mini)) {
        platform::files::copy(mini, game);
        platform::files::set_executable(game);
    }
    // Tested again because the copy above may have failed; its result shows only here.
    if (readable(game)) {
        int error = 0;
        if (launch_with_launcher_arg(platform::files::native_path(game), &error)) {
            // Once the game runs, the launcher ends with code 0. After a failed start the dialog
            // stays open for another try.
            OnBnClickedButtonClose();
        } else {
            message_box("启动游戏失败 error " + std::to_string(error), platform::BoxButtons::ok);
        }
    } else {
        message_box("没有找到文件vell.exe", platform::BoxButtons::ok);
    }
}

void ClauncherDlg::end_engine() {
    // Both close paths and the destructor come through here; the pointer is cleared on each way
    // out, so a later call does nothing.
    if (!m_pAutoupdate) return;
    // The thread stops after the member it is writing; wait for that within a
    // bound, then end the engine. A thread that outlasts the bound is left
    // to finish with the process (pack writes are crash-safe).
    m_pAutoupdate->quit();
    if (!m_pAutoupdate->wait_run_ended(close_wait_ms)) {
        launcher_log("[EndAutoupdate] update thread still busy after " + std::to_string(close_wait_ms) + " ms");
        // The pointer is dropped without releasing the engine, because the thread still uses it.
        m_pAutoupdate = nullptr;
        return;
    }
    end_autoupdate_and_release(m_pAutoupdate);
    m_pAutoupdate = nullptr;
}

void ClauncherDlg::OnBnClickedButtonClose() {
    launcher_log("ClauncherDlg::OnBnClickedButtonClose");
    // Closes without asking, unlike `OnClose`.
    end_engine();
    EndDialog(0);
}

void ClauncherDlg::OnBnClickedButtonMin() {
    if (window()) gtk_window_iconify(GTK_WINDOW(window()));
}
// The numbers are positions in the configuration's web addresses, not the order of the buttons.
// Address 6 is the page shown inside the window.
void ClauncherDlg::OnBnClickedButtonGm() { theApp().open_html(4); }
void ClauncherDlg::OnBnClickedButtonWeb() { theApp().open_html(3); }
void ClauncherDlg::OnBnClickedButtonForum() { theApp().open_html(2); }
void ClauncherDlg::OnBnClickedButtonPay() { theApp().open_html(1); }
void ClauncherDlg::OnBnClickedButtonRegist() { theApp().open_html(0); }
void ClauncherDlg::OnBnClickedButtonDownload() { theApp().open_html(7); }

void ClauncherDlg::OnClose() {
    // Asks unless the update reached status 19; a launcher whose engine was not created also asks.
    // Answering no leaves timers and engine untouched.
    if (!m_pAutoupdate || m_pAutoupdate->copy_status().status != 19) {
        if (message_box("自动更新并未完成，你想退出吗？", platform::BoxButtons::yes_no) == platform::IDNO) return;
    }
    launcher_log("ClauncherDlg::OnClose");
    launcher_log("[EndAutoupdate]");
    end_engine();
    launcher_log("[OnClose]");
    launcher_log("[PostQuitMessage]");
    EndDialog(0);
}

int ClauncherDlg::DoModal() {
    // A window that already exists is not initialised again; a failed initialisation gives -1.
    if (!window() && !OnInitDialog()) return -1;
    gtk_widget_show_all(window());
    // If the dialog ended before the loop was made, `EndDialog` had no loop to quit, and running
    // one now would wait for an end that has already happened.
    if (ended_) return result_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    return result_;
}

// The result is stored before the loop quits, as `DoModal` returns it right afterwards. The window
// is only hidden, and an engine still present is left to the destructor. Works before the loop
// exists and when called from a timer.
void ClauncherDlg::EndDialog(int code) {
    ended_ = true;
    result_ = code;
    for (int id : {k_timer_poll, k_timer_render, k_timer_start}) kill_timer(id);
    if (window()) gtk_widget_hide(window());
    if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

}  // namespace launcher
