#pragma once
// The notice shown after a crash: a short message, "确定" with a countdown
// and "取消". The countdown ticks once a second showing 3, 2, 1 and 0 on the
// OK button; the tick after 0 (about four seconds after the notice appears)
// sends the report and closes the notice, as OK or Enter does at once.
// "取消", Escape or closing the window send nothing. The report is sent on
// the notice's own thread, after the notice has left the screen.
//
// Geometry follows the dialog template of 242 x 64 dialog units in a 9-point
// font (1.5 pixels per unit each way).
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fallnote {

class CFallnoteDlg {
public:
    static constexpr int IDD = 102;
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int IDC_MESSAGE = 1000;
    static constexpr unsigned k_timer_id = 1001;
    static constexpr unsigned k_timer_period_ms = 1000;

    // upload: sends the report (called at most once).
    explicit CFallnoteDlg(std::function<void()> upload);
    ~CFallnoteDlg();
    CFallnoteDlg(const CFallnoteDlg&) = delete;
    CFallnoteDlg& operator=(const CFallnoteDlg&) = delete;

    // Builds and shows the notice and runs until it ends; IDOK or IDCANCEL.
    int DoModal();

    // Builds and shows the notice without waiting (DoModal's first half).
    bool Create();
    bool OnInitDialog();
    void OnTimer(unsigned id);
    void OnBnClickedOk();
    void OnOK();
    void OnCancel();

    // The seed of the message choice (default: the time at OnInitDialog).
    void set_seed(std::uint32_t seed) { seed_ = seed; }

    GtkWidget* window() const { return window_; }
    GtkWidget* ok_button() const { return ok_; }
    GtkWidget* cancel_button() const { return cancel_; }
    GtkWidget* message() const { return message_; }
    std::string message_text() const;
    std::string ok_caption() const;
    bool timer_running() const { return timer_source_ != 0; }
    bool ended() const { return result_ != 0; }
    int result() const { return result_; }

    // The texts of the notice.
    static const char* const k_message;
    static const char* const k_alternative[2];

private:
    void build();
    void send_report();
    void end_dialog(int result);
    void kill_timer();
    static gboolean timer_thunk(gpointer self);
    static gboolean key_thunk(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean delete_thunk(GtkWidget*, GdkEvent*, gpointer self);
    static void ok_thunk(GtkButton*, gpointer self);
    static void cancel_thunk(GtkButton*, gpointer self);

    std::function<void()> upload_;
    bool uploaded_ = false;
    GtkWidget* window_ = nullptr;
    GtkWidget* ok_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    GtkWidget* message_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint timer_source_ = 0;
    int tick_ = 0;
    int result_ = 0;
    std::optional<std::uint32_t> seed_;
};

// The notice's icon, drawn (size x size pixels).
GdkPixbuf* make_fallnote_icon(int size);

}  // namespace fallnote
