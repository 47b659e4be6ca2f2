#pragma once
// The ordinary-widget side of the skin: the companion layer that lies over
// the translucent face and holds the labels and the web page, and the test
// whether a game program runs.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>

#include "launcher/dialog_layout.h"
#include "launcher/html_ctrl.h"
#include "launcher/label.h"

namespace launcher {

class CTranslucentDialog;

// A layer whose own background is invisible, so that only its controls show
// over the face below. It follows the main window's place and size by being
// part of it.
class CStandardDialog {
public:
    CStandardDialog(int template_number, colorref colour_key, CTranslucentDialog* parent)
        : template_(template_number), key_(colour_key), parent_(parent) {}
    virtual ~CStandardDialog() = default;
    CStandardDialog(const CStandardDialog&) = delete;
    CStandardDialog& operator=(const CStandardDialog&) = delete;

    // Creates the layer (a GtkFixed) inside `host`.
    GtkWidget* Create(GtkWidget* host);
    virtual bool OnInitDialog();
    // Enter does nothing; Esc closes the parent window.
    void OnOK() {}
    void OnCancel();

    GtkWidget* widget() const { return fixed_; }
    colorref colour_key() const { return key_; }
    int template_number() const { return template_; }

    // The place of a template control after the layout (false when absent).
    bool control_rect(int id, wnd_rect& out) const;

protected:
    int template_;
    colorref key_;
    CTranslucentDialog* parent_;
    GtkWidget* fixed_ = nullptr;
    std::map<int, wnd_rect> rects_;
};

// The launcher's companion: three status labels and the news page.
class CLanStandardDlg : public CStandardDialog {
public:
    explicit CLanStandardDlg(CTranslucentDialog* parent) : CStandardDialog(156, rgb(0, 0xFF, 0), parent) {}
    ~CLanStandardDlg() override { restore_dialog_font(font_record_); }
    bool OnInitDialog() override;

    CLabel m_label1007, m_label1010, m_label1018;
    std::unique_ptr<CHtmlCtrlNoScroll> m_html;
    dialog_font_record font_record_;

    CLabel* label(int id);
};

namespace pydisplay {
// True when a game program holds one of the client slots "pemu_1".."pemu_10".
bool IsGameOpen();
}  // namespace pydisplay

}  // namespace launcher
