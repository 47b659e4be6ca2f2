/*
 * Wraps a WebKit view and turns its signals into a small navigation state. Each navigation request
 * passes through a check that may cancel it, and load events move the ready state between 1 and 4,
 * which callers poll or learn of through `on_complete`. The signals carry a raw pointer to this
 * object, so the destructor disconnects them before it lets the view go.
 */
#include "launcher/html_ctrl.h"

#include <webkit2/webkit2.h>

#include <strings.h>

#include "launcher/standard_dialog.h"

namespace launcher {

namespace {
const char k_no_scroll_script[] =
    "if (document.body) { document.body.style.overflow = 'hidden'; document.body.style.border = 'none'; }";
}

CHtmlCtrl::CHtmlCtrl() {
    view_ = webkit_web_view_new();
    // A new view has a floating reference; sinking it keeps the view alive until the destructor,
    // whether or not a container holds it.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

CHtmlCtrl::~CHtmlCtrl() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        if (GtkWidget* parent = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(parent), view_);
        g_object_unref(view_);
    }
}

bool CHtmlCtrl::ReplaceGroupBox(CStandardDialog& parent) {
    wnd_rect r;
    if (!parent.control_rect(1022, r) || !parent.widget()) return false;
    gtk_widget_set_size_request(view_, r.w > 2 ? r.w - 2 : 1, r.h > 2 ? r.h - 2 : 1);
    gtk_fixed_put(GTK_FIXED(parent.widget()), view_, r.x, r.y);
    gtk_widget_show(view_);
    return true;
}

void CHtmlCtrl::Navigate2(const std::string& url) {
    // Set before the load begins, so a poll does not take the 4 of the previous page for this one.
    ready_state_ = 1;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str());
}

std::string CHtmlCtrl::LocationURL() const {
    const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
    return u ? u : "";
}

bool CHtmlCtrl::OnBeforeNavigate2(const std::string& url) {
    // "APP:start" hands on "start", first to the virtual handler and then to the observer.
    if (url.size() >= 4 && strncasecmp(url.c_str(), "app:", 4) == 0) {
        HandleAppAddress(url.substr(4));
        if (on_app_address) on_app_address(url.substr(4));
        return false;
    }
    return true;
}

void CHtmlCtrl::HandleAppAddress(const std::string&) {}

void CHtmlCtrl::OnDocumentComplete() {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), k_no_scroll_script, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

gboolean CHtmlCtrl::on_decide_policy(GtkWidget*, void* decision, int type, gpointer self) {
    // Other decision types are not navigation decisions, so the cast below would not fit them;
    // FALSE leaves them to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (!static_cast<CHtmlCtrl*>(self)->OnBeforeNavigate2(uri ? uri : "")) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    return FALSE;
}

void CHtmlCtrl::on_load_changed(GtkWidget*, int event, gpointer self) {
    auto* c = static_cast<CHtmlCtrl*>(self);
    // WebKit also reports a failed load as finished, so 4 does not prove that the page arrived.
    // `on_complete` runs last and already sees 4.
    if (event == WEBKIT_LOAD_FINISHED) {
        c->OnDocumentComplete();
        c->ready_state_ = 4;
        if (c->on_complete) c->on_complete();
    } else if (event == WEBKIT_LOAD_STARTED) {
        c->ready_state_ = 1;
    }
}

}  // namespace launcher
