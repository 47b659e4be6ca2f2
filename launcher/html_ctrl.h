#pragma once
// The web page control (WebKit2GTK) used as a child of the launcher's
// companion layer. Addresses beginning with "app:" are never loaded: the
// navigation is cancelled and the rest of the address is handed on.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace launcher {

class CStandardDialog;

class CHtmlCtrl {
public:
    CHtmlCtrl();
    virtual ~CHtmlCtrl();
    CHtmlCtrl(const CHtmlCtrl&) = delete;
    CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

    // Takes the place of the parent's group box 1022 (2 pixels narrower and
    // lower) as a visible child; false when there is no such box.
    bool ReplaceGroupBox(CStandardDialog& parent);

    void Navigate2(const std::string& url);
    // 4 once the last navigation completed (the page's ready state), 1 while
    // loading, 0 before any.
    int GetReadyState() const { return ready_state_; }
    std::string LocationURL() const;

    // Cancels "app:" addresses (any case of the four letters); true when the
    // navigation may go on.
    bool OnBeforeNavigate2(const std::string& url);
    // The rest of an "app:" address. Does nothing here.
    virtual void HandleAppAddress(const std::string& rest);
    // The page has loaded: no scroll bars, no border inside the page.
    virtual void OnDocumentComplete();

    GtkWidget* widget() const { return view_; }
    // Observers for tests and the dialog.
    std::function<void(const std::string&)> on_app_address;
    std::function<void()> on_complete;

private:
    static gboolean on_decide_policy(GtkWidget*, void* decision, int type, gpointer self);
    static void on_load_changed(GtkWidget*, int event, gpointer self);

    GtkWidget* view_ = nullptr;
    int ready_state_ = 0;
};

// The control as the launcher uses it: a page without scroll bars or a 3D
// border.
class CHtmlCtrlNoScroll : public CHtmlCtrl {
public:
    static constexpr unsigned k_host_flags = 0x4 | 0x8;  // no 3D border, no scrolling
    unsigned OnGetHostInfo() const { return k_host_flags; }
};

}  // namespace launcher
