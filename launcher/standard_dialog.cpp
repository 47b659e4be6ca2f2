/*
 * Builds the widget layer that lies over the painted face, and probes whether a game program runs.
 * Create makes the GtkFixed before it calls the virtual OnInitDialog, because the launcher's
 * version puts its labels into that container. The layout pass fills rects_, from which
 * control_rect answers later.
 */
#include "launcher/standard_dialog.h"

#include <cstdio>

#include "launcher/translucent.h"
#include "platform/ipc.h"

namespace launcher {

GtkWidget* CStandardDialog::Create(GtkWidget* host) {
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(host), fixed_);
    OnInitDialog();
    gtk_widget_show(fixed_);
    return fixed_;
}

bool CStandardDialog::OnInitDialog() { return true; }

void CStandardDialog::OnCancel() {
    // This asks for a close and destroys nothing itself: the parent's delete-event handler passes
    // the request to OnClose, which decides.
    if (parent_ && parent_->window()) gtk_window_close(GTK_WINDOW(parent_->window()));
}

bool CStandardDialog::control_rect(int id, wnd_rect& out) const {
    const auto it = rects_.find(id);
    if (it == rects_.end()) return false;
    out = it->second;
    return true;
}

CLabel* CLanStandardDlg::label(int id) {
    switch (id) {
    case 1007: return &m_label1007;
    case 1010: return &m_label1010;
    case 1018: return &m_label1018;
    default: return nullptr;
    }
}

bool CLanStandardDlg::OnInitDialog() {
    CStandardDialog::OnInitDialog();
    const dialog_template* t = find_dialog_template(156);
    // The template's captions of the three labels.
    const std::map<int, std::string> captions = {{1007, "从版本"}, {1010, "更新到"}, {1018, "正在更新"}};
    load_dialog_font(font_record_, 156, 96, [&](int id, const wnd_rect& r, const PangoFontDescription*) {
        rects_[id] = r;
        if (CLabel* l = label(id)) {
            // captions.at cannot throw here, because label() accepts the same three ids; other
            // controls just have their rectangle recorded.
            gtk_fixed_put(GTK_FIXED(fixed_), l->Create(id, captions.at(id), r.w, r.h), r.x, r.y);
            gtk_widget_show(l->widget());
        }
        return true;
    });
    (void)t;
    m_html = std::make_unique<CHtmlCtrlNoScroll>();
    m_html->ReplaceGroupBox(*this);
    // The labels' font: the dialog's face with a height of 11 pixels.
    label_font f;
    f.height = -11;
    for (CLabel* l : {&m_label1007, &m_label1010, &m_label1018}) l->UseFontDescription(f);
    return true;
}

namespace pydisplay {

// One busy slot is enough. With pemu_3 held, the first two rounds find their slots free and the
// third returns true.
bool IsGameOpen() {
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%d", "pemu", i);
        platform::SlotLock probe;
        const auto r = probe.try_take(name);
        if (r == platform::SlotLock::Result::busy) return true;
        // taken: released again when the probe goes; failed: skipped.
    }
    return false;
}

}  // namespace pydisplay

}  // namespace launcher
