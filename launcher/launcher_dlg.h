#pragma once
// The launcher's main window: the skinned face with its buttons and bars,
// the companion with the status labels and the news page, the update engine
// started shortly after the window opens and polled ten times a second, and
// the start of the game program.
#include <cstdint>
#include <functional>
#include <string>

#include "download/autoupdate/autoupdate.h"
#include "launcher/standard_dialog.h"
#include "launcher/translucent.h"
#include "platform/dialogs.h"

namespace launcher {

class ClauncherDlg : public CTranslucentDialog {
public:
    ClauncherDlg();
    ~ClauncherDlg() override;

    // Creates and initialises the window; false when the skin is missing.
    bool OnInitDialog();
    CStandardDialog* CreateStandardDialog() override;
    void InitChildWindows() override;
    void InitStatusLabels();

    // Shows the window and runs until the dialog ends; the exit code.
    int DoModal();
    // Ends the modal run with this code (the program's exit code).
    void EndDialog(int code);
    bool ended() const { return ended_; }
    int result() const { return result_; }

    void OnTimer(int id);
    void StartAutoupdate();
    void PollAutoupdateStatus();
    void NavigateHome();

    void OnBnClickedButtonStart();
    void OnBnClickedButtonClose();
    void OnBnClickedButtonMin();
    void OnBnClickedButtonGm();
    void OnBnClickedButtonWeb();
    void OnBnClickedButtonForum();
    void OnBnClickedButtonPay();
    void OnBnClickedButtonRegist();
    void OnBnClickedButtonDownload();
    // The window is asked to close.
    void OnClose() override;

    CTranslucentProgressBar m_progressFile, m_progressTotal;
    CTranslucentButton m_btnStart, m_btnClose, m_btnMin, m_btnDownload, m_btnGm, m_btnWeb, m_btnForum, m_btnPay,
        m_btnRegist;
    autoupdate::autoupdate_class* m_pAutoupdate = nullptr;
    bool m_bBusy = false;
    bool m_bNavigating = false;
    std::uint32_t m_lastRender = 0;

    CLanStandardDlg* lan() const { return static_cast<CLanStandardDlg*>(companion()); }
    bool timer_running(int id) const;

    // Message boxes go through here (tests answer them).
    std::function<int(const std::string& text, platform::BoxButtons buttons)> message_box;
    // How long a close waits for the update thread before it gives up
    // waiting (the thread then ends on its own after the member it writes).
    std::uint32_t close_wait_ms = 10000;

private:
    void set_timer(int id, unsigned ms);
    void kill_timer(int id);
    void end_engine();
    unsigned timers_[3] = {0, 0, 0};
    bool ended_ = false;
    int result_ = 0;
    GMainLoop* loop_ = nullptr;
};

// Starts the game program with the argument "-launcher"; false when it could
// not be started (the reason in *error).
bool launch_with_launcher_arg(const std::string& program, int* error);

}  // namespace launcher
