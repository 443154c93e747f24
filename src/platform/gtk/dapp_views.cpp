#include "platform/gtk/dapp_views.hpp"

#include "platform/gtk/gtk_app.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

namespace qarn_wallet_lib::platform::gtk {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::platform::gtk::dapp_views";

/// Runs a page handler: nothing it throws may cross the C frames of a signal.
template <class R, class F>
R guarded(std::string_view what, F&& fn, R fallback) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        log::error(TARGET, "[dapp] the {} handler failed: {}", what, e.what());
    } catch (...) {
        log::error(TARGET, "[dapp] the {} handler failed", what);
    }
    return fallback;
}

template <class F>
void guarded(std::string_view what, F&& fn) noexcept {
    guarded<bool>(
        what,
        [&] {
            fn();
            return true;
        },
        false);
}

std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string no_view(std::string_view label) { return "no web view labelled " + std::string(label); }

/// Whether loading `uri` sends a request out of the web process: every scheme but
/// the documents a page makes itself (data:, blob:, about: and javascript:).
bool sends_request(const std::string& uri) {
    const char* scheme = g_uri_peek_scheme(uri.c_str());  // lower-cased and interned, or null
    if (scheme == nullptr) return true;
    const std::string_view s(scheme);
    return s != "data" && s != "blob" && s != "about" && s != "javascript";
}

}  // namespace

/// One child view. Owned by the host; the signal handlers get its address and
/// look it up again, so a handler that closes the view never uses a freed record.
struct DappViews::View {
    DappViews* host = nullptr;
    std::string label;
    std::string window;
    WebKitWebView* view = nullptr;  // a reference of our own until the record is forgotten
    ChildViewSpec spec;
    ViewRect rect;
    std::optional<std::string> committed;  // the last committed address
    bool loading = false;                  // between LOAD_STARTED and LOAD_FINISHED
    bool committed_this_load = false;

    void set_committed(std::string uri) {
        g_object_set_data_full(G_OBJECT(view), COMMITTED_URI_KEY, g_strdup(uri.c_str()), g_free);
        committed = std::move(uri);
    }

    static std::shared_ptr<View> lookup(gpointer data) {
        auto* raw = static_cast<View*>(data);
        return raw->host->find(raw);
    }

    // ---- signal handlers (main thread)

    /// The navigation policy. WebKitGTK asks NAVIGATION_ACTION for the main frame
    /// and for every sub-frame alike and tells the two apart only at RESPONSE time
    /// (webkit_response_policy_decision_is_main_frame_main_resource). So:
    ///  - a navigation of any frame that sends a request (https, http and every
    ///    other scheme but data:, blob:, about: and javascript:) is judged by the
    ///    view's handler before it starts, so a refused address (an http page, one
    ///    the phishing list blocks) is never even asked for;
    ///  - a main-frame document is judged again at its response (a list that
    ///    changed in between, and the local documents, whose scheme gate refuses
    ///    data: and blob:) and ignored when refused, so it never commits; sub-frames
    ///    keep data:, blob: and about:srcdoc documents;
    ///  - new windows are never opened.
    /// Frames never reach the bridge: they get neither the page's script nor its
    /// document token, and the bridge accepts only messages that carry the token.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto self = lookup(data);
        if (!self) return FALSE;
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const std::string uri =
                    text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                bool allow =
                    !self->host->m_shell.guard ||
                    guarded(
                        "navigation guard", [&] { return self->host->m_shell.guard(self->label, uri); }, false);
                if (allow && sends_request(uri)) allow = self->judge(uri);
                if (allow)
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                    // Content the view cannot show would become a download: refused.
                    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
                    const std::string uri =
                        request != nullptr ? text_or_empty(webkit_uri_request_get_uri(request)) : "";
                    webkit_policy_decision_ignore(decision);
                    self->report_download(DownloadNotice::Requested, uri);
                    return TRUE;
                }
                if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
                WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
                const std::string uri = r != nullptr ? text_or_empty(webkit_uri_response_get_uri(r)) : "";
                // A document fetched from the network was judged when its navigation
                // started; judging it again here also covers a list that changed in between.
                if (self->judge(uri))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            default: return FALSE;
        }
    }

    struct InHandler {
        explicit InHandler(DappViews& h) : host(h) { ++host.m_handler_depth; }
        ~InHandler() { --host.m_handler_depth; }
        InHandler(const InHandler&) = delete;
        InHandler& operator=(const InHandler&) = delete;
        DappViews& host;
    };

    // The handlers run from copies: a handler may close this view while it runs.
    bool judge(const std::string& uri) {
        if (!spec.on_navigation) return true;
        auto handler = spec.on_navigation;
        InHandler in(*host);
        return guarded(
            "navigation", [&] { return handler(uri); }, false);
    }

    void report_download(DownloadNotice notice, const std::string& uri) {
        auto handler = spec.on_download;
        InHandler in(*host);
        if (handler) guarded("download", [&] { handler(notice, uri); });
    }

    void report_load(LoadPhase phase, const std::string& uri) {
        auto handler = spec.on_page_load;
        InHandler in(*host);
        if (handler) guarded("page-load", [&] { handler(phase, uri); });
    }

    /// Commits at LOAD_COMMITTED, whose address is the document's own (at
    /// LOAD_STARTED it is still the request before redirects).
    static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
        auto self = lookup(data);
        if (!self) return;
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                self->loading = true;
                self->committed_this_load = false;
                break;
            case WEBKIT_LOAD_COMMITTED: {
                self->committed_this_load = true;
                self->set_committed(text_or_empty(webkit_web_view_get_uri(web_view)));
                self->report_load(LoadPhase::Started, *self->committed);
                break;
            }
            case WEBKIT_LOAD_FINISHED: {
                self->loading = false;
                // Same-document changes during the load were not taken; the document
                // that finished is the committed one, so its address now is.
                if (self->committed_this_load) self->set_committed(text_or_empty(webkit_web_view_get_uri(web_view)));
                self->committed_this_load = false;
                if (self->committed) self->report_load(LoadPhase::Finished, *self->committed);
                break;
            }
            default: break;
        }
    }

    /// A failed main-frame load: the page is told and WebKit's own error page is
    /// never shown. Loads cancelled or stopped by this view's policy (a refused
    /// navigation, a refused download) are not failures of the site.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
        auto self = lookup(data);
        if (!self) return TRUE;
        const bool ours =
            error != nullptr &&
            (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
             g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        if (ours) return TRUE;
        auto handler = self->spec.on_load_failed;
        InHandler in(*self->host);
        const std::string uri = text_or_empty(failing_uri);
        const std::string reason = error != nullptr ? text_or_empty(error->message) : std::string();
        if (handler) guarded("load-failed", [&] { handler(uri, reason); });
        return TRUE;
    }

    /// Same-document changes (history.pushState, fragments) move the committed
    /// address; while a load is in flight the address is the provisional one.
    static void on_notify_uri(WebKitWebView* web_view, GParamSpec*, gpointer data) {
        auto self = lookup(data);
        if (!self || self->loading || webkit_web_view_is_loading(web_view) || !self->committed) return;
        self->set_committed(text_or_empty(webkit_web_view_get_uri(web_view)));
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    /// As for every application view but the wallet's own: no device, location,
    /// notification or other permission for a dApp page.
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    /// The view went away without close() (its window was destroyed).
    static void on_destroy(GtkWidget*, gpointer data) {
        if (auto self = lookup(data)) self->host->forget(self);
    }
};

struct DappViews::Overlay {
    DappViews* host = nullptr;
    GtkOverlay* overlay = nullptr;  // a reference of our own
    gulong handler = 0;

    /// Places child views at their own rectangles, which may lie outside the window.
    static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
        auto* self = static_cast<Overlay*>(data);
        for (const auto& v : self->host->m_views) {
            if (GTK_WIDGET(v->view) != widget) continue;
            allocation->x = v->rect.x;
            allocation->y = v->rect.y;
            allocation->width = std::max(1, v->rect.width);
            allocation->height = std::max(1, v->rect.height);
            return TRUE;
        }
        return FALSE;
    }
};

namespace {

/// A refused download's link to its view, for the notice that it has ended.
struct DownloadLink {
    std::weak_ptr<DappViews::View> view;
};

}  // namespace

DappViews::DappViews(AppHandle& app, DappViewsShell shell) : m_app(app), m_shell(std::move(shell)) {}

DappViews::~DappViews() {
    while (!m_views.empty()) destroy_view(m_views.back());
    for (auto& o : m_overlays) {
        g_signal_handler_disconnect(o->overlay, o->handler);
        g_object_unref(o->overlay);
    }
    if (m_context != nullptr) {
        g_signal_handlers_disconnect_by_data(m_context, this);
        g_object_unref(m_context);
    }
}

template <class F>
auto DappViews::on_main(F&& fn) const {
    using R = std::invoke_result_t<F&>;
    if (m_app.on_main_thread()) return fn();
    std::optional<R> out;
    m_app.run_on_main([&] { out.emplace(fn()); });
    if (!out) {
        if constexpr (std::is_same_v<R, HostFailure>)
            return R(std::string("the main thread did not run the operation"));
        else
            return R{};
    }
    return std::move(*out);
}

std::shared_ptr<DappViews::View> DappViews::find(std::string_view label) const {
    for (const auto& v : m_views)
        if (v->label == label) return v;
    return nullptr;
}

std::shared_ptr<DappViews::View> DappViews::find(const View* raw) const {
    for (const auto& v : m_views)
        if (v.get() == raw) return v;
    return nullptr;
}

HostFailure DappViews::with_view(std::string_view label, const std::function<void(View&)>& fn) {
    return on_main([&]() -> HostFailure {
        auto v = find(label);
        if (!v) return no_view(label);
        fn(*v);
        return std::nullopt;
    });
}

bool DappViews::has_window(std::string_view label) const {
    return on_main([&] { return m_shell.overlay && m_shell.overlay(label) != nullptr; });
}

std::vector<std::string> DappViews::child_labels(std::string_view window) const {
    return on_main([&] {
        std::vector<std::string> out;
        for (const auto& v : m_views)
            if (v->window == window) out.push_back(v->label);
        return out;
    });
}

WebKitWebContext* DappViews::context() {
    if (m_context != nullptr) return m_context;
    // Apart from the wallet's context: no asset scheme, website data in memory only.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    m_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_signal_connect(m_context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                         static_cast<DappViews*>(self)->refuse_download(download);
                     }),
                     this);
#if defined(QARN_AUTOMATION)
    if (m_shell.test_certificate) {
        GError* error = nullptr;
        if (GTlsCertificate* cert = g_tls_certificate_new_from_file(m_shell.test_certificate->c_str(), &error)) {
            webkit_web_context_allow_tls_certificate_for_host(m_context, cert, "127.0.0.1");
            g_object_unref(cert);
            log::warn(TARGET, "[dapp] test build: the test certificate is accepted for 127.0.0.1");
        } else {
            log::error(TARGET, "[dapp] the test certificate could not be read: {}",
                       error != nullptr ? error->message : "");
            if (error != nullptr) g_error_free(error);
        }
    }
#endif
    return m_context;
}

void DappViews::refuse_download(WebKitDownload* download) {
    WebKitWebView* owner = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const std::string uri = request != nullptr ? text_or_empty(webkit_uri_request_get_uri(request)) : "";
    webkit_download_cancel(download);
    std::shared_ptr<View> view;
    for (const auto& v : m_views)
        if (v->view == owner) view = v;
    if (!view) return;
    view->report_download(DownloadNotice::Requested, uri);
    // The cancelled download still ends with "finished"; tell the view, unless it
    // has closed meanwhile.
    auto* link = new DownloadLink{view};
    g_signal_connect_data(
        download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
            auto v = static_cast<DownloadLink*>(data)->view.lock();
            if (!v || !v->host->find(v.get())) return;
            WebKitURIRequest* req = webkit_download_get_request(d);
            v->report_download(DownloadNotice::Finished,
                               req != nullptr ? text_or_empty(webkit_uri_request_get_uri(req)) : "");
        }),
        link, +[](gpointer data, GClosure*) { delete static_cast<DownloadLink*>(data); }, GConnectFlags(0));
}

bool DappViews::watch_overlay(GtkOverlay* overlay) {
    for (const auto& o : m_overlays)
        if (o->overlay == overlay) return true;
    auto o = std::make_unique<Overlay>();
    o->host = this;
    o->overlay = GTK_OVERLAY(g_object_ref(overlay));
    o->handler = g_signal_connect(overlay, "get-child-position", G_CALLBACK(&Overlay::on_child_position), o.get());
    m_overlays.push_back(std::move(o));
    return true;
}

void DappViews::place(View& view, ViewRect rect) {
    view.rect = rect;
    gtk_widget_queue_resize(GTK_WIDGET(view.view));
}

HostFailure DappViews::create_child(std::string_view window, ChildViewSpec spec) {
    return on_main([&]() -> HostFailure {
        GtkOverlay* overlay = m_shell.overlay ? m_shell.overlay(window) : nullptr;
        if (overlay == nullptr) return "no window labelled " + std::string(window);
        if (find(spec.label)) return "a web view labelled " + spec.label + " already exists";
        WebKitWebContext* ctx = context();

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                                      ucm, "settings", settings, nullptr));
        g_object_unref(settings);
        g_object_unref(ucm);  // the view holds it
        if (web_view == nullptr) return std::string("the web view could not be created");
        g_object_ref_sink(web_view);

        auto v = std::make_shared<View>();
        v->host = this;
        v->label = spec.label;
        v->window = std::string(window);
        v->view = web_view;
        v->rect = spec.rect;
        v->spec = std::move(spec);
        g_object_set_data_full(G_OBJECT(web_view), COMMITTED_URI_KEY, g_strdup(""), g_free);

        g_signal_connect(web_view, "decide-policy", G_CALLBACK(&View::on_decide_policy), v.get());
        g_signal_connect(web_view, "load-changed", G_CALLBACK(&View::on_load_changed), v.get());
        g_signal_connect(web_view, "load-failed", G_CALLBACK(&View::on_load_failed), v.get());
        g_signal_connect(web_view, "notify::uri", G_CALLBACK(&View::on_notify_uri), v.get());
        g_signal_connect(web_view, "create", G_CALLBACK(&View::on_create), v.get());
        g_signal_connect(web_view, "permission-request", G_CALLBACK(&View::on_permission_request), v.get());
        g_signal_connect(web_view, "destroy", G_CALLBACK(&View::on_destroy), v.get());

        m_views.push_back(v);
        watch_overlay(overlay);
        gtk_overlay_add_overlay(overlay, GTK_WIDGET(web_view));
        gtk_widget_show(GTK_WIDGET(web_view));

        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(overlay));
        WebKitUserContentManager* own_ucm = webkit_web_view_get_user_content_manager(web_view);
        // The bridge's scripts first: the page's script builds on the bridge object.
        if (m_shell.view_created)
            m_shell.view_created(
                WebViewEntry{v->label, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, web_view, own_ucm});
        if (!v->spec.init_script.empty()) {
            WebKitUserScript* script =
                webkit_user_script_new(v->spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(own_ucm, script);
            webkit_user_script_unref(script);
        }
        webkit_web_view_load_uri(web_view, v->spec.url.c_str());
        return std::nullopt;
    });
}

HostFailure DappViews::set_bounds(std::string_view label, ViewRect rect) {
    return with_view(label, [&](View& v) { place(v, rect); });
}

HostFailure DappViews::evaluate_script(std::string_view label, std::string script) {
    return with_view(label, [&](View& v) {
        // The page's own world of the top frame, where the page functions live.
        webkit_web_view_evaluate_javascript(v.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

HostFailure DappViews::navigate(std::string_view label, std::string url) {
    return with_view(label, [&](View& v) { webkit_web_view_load_uri(v.view, url.c_str()); });
}

HostFailure DappViews::reload(std::string_view label) {
    return with_view(label, [](View& v) { webkit_web_view_reload(v.view); });
}

HostFailure DappViews::go_back(std::string_view label) {
    return with_view(label, [](View& v) { webkit_web_view_go_back(v.view); });
}

HostFailure DappViews::go_forward(std::string_view label) {
    return with_view(label, [](View& v) { webkit_web_view_go_forward(v.view); });
}

HostFailure DappViews::close(std::string_view label) {
    return on_main([&]() -> HostFailure {
        auto v = find(label);
        if (!v) return no_view(label);
        destroy_view(v);
        return std::nullopt;
    });
}

UrlReading DappViews::read_url(std::string_view label) const {
    return on_main([&] {
        auto v = find(label);
        return v ? UrlReading{true, v->committed} : UrlReading{};
    });
}

void DappViews::forget(const std::shared_ptr<View>& view) {
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end()) return;
    m_views.erase(it);
    g_signal_handlers_disconnect_by_data(view->view, view.get());
    if (m_shell.view_gone) m_shell.view_gone(view->label);
    g_object_unref(view->view);  // a widget being destroyed is kept alive by its signal emission
}

void DappViews::destroy_view(const std::shared_ptr<View>& view) {
    WebKitWebView* web_view = WEBKIT_WEB_VIEW(g_object_ref(view->view));
    forget(view);  // from here on no handler of the view is called
    auto destroy = [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));  // leaves the overlay
        g_object_unref(w);
        return G_SOURCE_REMOVE;
    };
    // Closed by one of its own handlers: the engine is inside one of the view's
    // signals, so the widget goes once that has returned.
    if (m_handler_depth > 0)
        g_idle_add(destroy, web_view);
    else
        destroy(web_view);
}

void install_dapp_views(GtkApp& app) {
    app.add_window_created_hook([&app](std::string_view label, GtkWindow*) {
        if (label != "main" || app.states().try_get<WebViewHostSlot>() != nullptr) return;
        DappViewsShell shell;
        shell.overlay = [&app](std::string_view window) { return app.overlay(window); };
        shell.view_created = [&app](const WebViewEntry& entry) { app.register_view(entry); };
        shell.view_gone = [&app](std::string_view l) { app.unregister_view(l); };
        shell.guard = [&app](std::string_view l, std::string_view uri) { return app.decide_navigation(l, uri); };
#if defined(QARN_AUTOMATION)
        if (app.automation())
            if (const char* cert = g_getenv("QARN_TEST_DAPP_CERT"); cert != nullptr && *cert != '\0')
                shell.test_certificate = cert;
#endif
        app.states().manage<WebViewHostSlot>(WebViewHostSlot{std::make_shared<DappViews>(app, std::move(shell))});
    });
}

std::optional<std::string> dapp_committed_uri(WebKitWebView* view) {
    const char* uri = dapp_committed_uri_text(view);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
}

const char* dapp_committed_uri_text(WebKitWebView* view) noexcept {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(view), COMMITTED_URI_KEY));
}

}  // namespace qarn_wallet_lib::platform::gtk
