/*
 * Holds the GTK application together: it owns the worker pools, builds windows with their web
 * views, serves the page's files through a custom URI scheme and passes events, links and
 * downloads to hooks. create_window makes the shared web context on first use, registers the view,
 * runs the hooks and only then loads the page. The lists of views, overlays and hooks are guarded
 * by m_mutex; hooks are copied out under it and called after it is released. GTK and WebKit work
 * belongs on the main thread, which post_to_main and run_on_main reach.
 */
#include "platform/gtk/gtk_app.hpp"

#include "assets.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "plugins/plugins.hpp"
#include "window_icon.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <future>

namespace qarn_wallet_lib::platform::gtk {
namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::platform::gtk";

// Answers inside the call itself, and with a refusal, so a waiting caller gets false or nullopt
// instead of hanging.
class RefusingDialogs final : public DialogPresenter {
public:
    void show_confirm(const ConfirmRequest&, std::function<void(bool)> on_closed) override {
        log::warn(TARGET, "[confirm] no dialog presenter in this build: refused");
        on_closed(false);
    }
    void show_save(const std::string&, const std::filesystem::path&,
                   std::function<void(std::optional<std::filesystem::path>)> on_closed) override {
        log::warn(TARGET, "[export] no dialog presenter in this build: refused");
        on_closed(std::nullopt);
    }
};

/// Owns a closure handed to the GLib main context.
gboolean run_closure(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    // GLib calls this from C code, which an exception must not cross, so a failing task is logged
    // and ends here.
    try {
        (*fn)();
    } catch (const std::exception& e) {
        log::error(TARGET, "[app] main-thread task failed: {}", e.what());
    } catch (...) {
        log::error(TARGET, "[app] main-thread task failed");
    }
    return G_SOURCE_REMOVE;
}
void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void free_bytes_vector(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

}  // namespace

// A weak symbol: when the definition in dialogs.cpp is linked in, it takes this one's place;
// without it, dialogs are refused. The two signatures must stay the same, or the other would be a
// separate overload and this one would remain in use.
__attribute__((weak)) std::unique_ptr<DialogPresenter> make_dialog_presenter(GtkApp&) {
    return std::make_unique<RefusingDialogs>();
}

// ---- runtime

class GtkApp::AsioRuntime final : public Runtime {
public:
    // hardware_concurrency may return 0 when the count is unknown, so the floor is 2: 0 or 1 gives
    // 2 workers, 8 gives 8. The 16 blocking threads are separate, so slow work there does not take
    // up the workers.
    AsioRuntime()
        : m_worker_count(std::max(2u, std::thread::hardware_concurrency())),
          m_workers(m_worker_count),
          m_blocking(16) {}
    // The body runs before the members are destroyed, so stop_timers is called while both pools
    // still exist. Destroying a pool then stops it and joins its threads; tasks not yet started
    // are dropped.
    ~AsioRuntime() override { stop_timers(); }
    std::size_t worker_count() const override { return m_worker_count; }
    void spawn(std::function<void()> task) override { asio::post(m_workers, guard(std::move(task))); }
    void spawn_blocking(std::function<void()> task) override { asio::post(m_blocking, guard(std::move(task))); }

private:
    // An exception leaving a pool thread would end the process, so the task is wrapped to log its
    // failure instead. Whoever spawned it is not told.
    static std::function<void()> guard(std::function<void()> task) {
        return [task = std::move(task)] {
            try {
                task();
            } catch (const std::exception& e) {
                log::error(TARGET, "[app] task failed: {}", e.what());
            } catch (...) {
                log::error(TARGET, "[app] task failed");
            }
        };
    }
    // Must stay declared before m_workers: members are initialised in this order, and the pool is
    // sized from it.
    std::size_t m_worker_count;
    asio::thread_pool m_workers;
    asio::thread_pool m_blocking;
};

// ---- GtkApp

GdkPixbuf* window_icon() {
    // The caller owns the returned reference and must unref it; null means there is no icon, and
    // create_window then leaves it unset.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, WINDOW_ICON_PNG, sizeof WINDOW_ICON_PNG, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf, so an extra reference is taken here to let it outlive the
        // loader.
        if (icon != nullptr) g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

// Must run on the thread that will run the main loop: its id is taken here, and run_on_main
// compares against it to choose between calling and posting. The content security policy string is
// built once and reused for the assets served.
GtkApp::GtkApp(const config::AppContext& context, GtkApplication* application, bool automation)
    : m_context(context),
      m_application(application),
      m_automation(automation),
      m_main_thread(std::this_thread::get_id()),
      m_runtime(std::make_unique<AsioRuntime>()),
      m_csp(config::csp_string(context.config.csp)) {
    m_dialogs = make_dialog_presenter(*this);
}

GtkApp::~GtkApp() = default;

Runtime& GtkApp::runtime() { return *m_runtime; }
Clock& GtkApp::clock() { return system_clock(); }
DialogPresenter& GtkApp::dialogs() { return *m_dialogs; }

bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

// Returns at once, and fn runs later on the main loop. Default priority, instead of the lower idle
// one, keeps it from waiting behind redraws.
void GtkApp::post_to_main(std::function<void()> fn) {
    // An idle source is always deferred, also when posted from the main thread
    // itself (g_main_context_invoke would run it inline there), and thread-safe.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(fn)), free_closure);
}

// On the main thread fn runs directly, since waiting there for the main loop would be waiting for
// itself. From another thread the call blocks until fn has run, so the loop must be running and
// the caller must not hold a lock that fn needs.
void GtkApp::run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // std::function needs a copyable closure and a promise can only be moved, so the promise sits
    // behind a shared pointer.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    post_to_main([fn = std::move(fn), done] {
        // The promise must be fulfilled also when fn throws, or the caller would wait forever. The
        // exception is swallowed here, while on the direct path above it reaches the caller.
        try {
            fn();
        } catch (...) {}
        done->set_value();
    });
    fut.wait();
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    EventEmitter emitter;
    {
        // Copied under the lock and called outside it, so an emitter can call back into methods
        // that take m_mutex. With no emitter set, the event is dropped.
        std::lock_guard lock(m_mutex);
        emitter = m_emitter;
    }
    if (emitter) emitter(label, event, payload);
}

void GtkApp::emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
    JsonTextEmitter emitter;
    {
        std::lock_guard lock(m_mutex);
        emitter = m_json_text_emitter;
    }
    // The text emitter gets the payload as it stands; only without one is the text parsed and sent
    // through emit_to.
    if (emitter) {
        emitter(label, event, payload_json);
        return;
    }
    emit_to(label, event, Json::parse(payload_json));
}

std::optional<std::filesystem::path> GtkApp::local_data_dir() const {
    return paths::local_data_dir(m_context.config.identifier);
}
std::optional<std::filesystem::path> GtkApp::roaming_data_dir() const {
    return paths::roaming_data_dir(m_context.config.identifier);
}
std::optional<std::filesystem::path> GtkApp::downloads_dir() const { return paths::downloads_dir(); }

void GtkApp::add_view_created_hook(ViewCreatedHook hook) {
    std::lock_guard lock(m_mutex);
    // register_view copies this list when a view is added, so a hook added later is not run for
    // views that already exist.
    m_view_hooks.push_back(std::move(hook));
}
void GtkApp::add_window_created_hook(WindowCreatedHook hook) {
    std::lock_guard lock(m_mutex);
    m_window_hooks.push_back(std::move(hook));
}
void GtkApp::set_event_emitter(EventEmitter emitter) {
    std::lock_guard lock(m_mutex);
    m_emitter = std::move(emitter);
}
void GtkApp::set_json_text_emitter(JsonTextEmitter emitter) {
    std::lock_guard lock(m_mutex);
    m_json_text_emitter = std::move(emitter);
}
void GtkApp::set_navigation_hook(NavigationHook hook) {
    std::lock_guard lock(m_mutex);
    m_navigation = std::move(hook);
}
void GtkApp::set_external_link_hook(ExternalLinkHook hook) {
    std::lock_guard lock(m_mutex);
    m_external_link = std::move(hook);
}
void GtkApp::set_default_download_handler(DownloadHandler handler) {
    std::lock_guard lock(m_mutex);
    m_default_download = std::move(handler);
}
void GtkApp::emit_everywhere(std::string_view event, const Json& payload) {
    for (const auto& label : view_labels()) emit_to(label, event, payload);
}
// True means the link went to the hook and the caller must not navigate to it. Without a hook, or
// for a link the opener does not take, it returns false and the normal navigation decision
// follows.
bool GtkApp::take_external_link(std::string_view label, std::string_view uri) {
    ExternalLinkHook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_external_link;
    }
    if (!hook || !plugins::opener_takes_link(uri)) return false;
    hook(label, uri);
    return true;
}
void GtkApp::set_dialog_presenter(std::unique_ptr<DialogPresenter> presenter) {
    // A null presenter is ignored, because dialogs() needs one at all times. Replacing it destroys
    // the old one, so references got from dialogs() earlier end here.
    if (presenter) m_dialogs = std::move(presenter);
}

// The pointer leads into m_views and the lock ends with the call, so use it at once on the main
// thread and do not keep it: adding or removing a view can invalidate it.
const WebViewEntry* GtkApp::find_view(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& v : m_views)
        if (v.label == label) return &v;
    return nullptr;
}

std::optional<std::string> GtkApp::current_uri(std::string_view label) const {
    const WebViewEntry* v = find_view(label);
    if (v == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(v->view);
    // An empty string means the view exists but has no address yet, as opposed to nullopt for an
    // unknown label.
    return std::string(uri != nullptr ? uri : "");
}

std::vector<std::string> GtkApp::view_labels() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& v : m_views) out.push_back(v.label);
    return out;
}

// The view is listed before its hooks run, so a hook can already find it by label. The hooks run
// after the lock is released, because find_view takes the same lock.
void GtkApp::register_view(WebViewEntry entry) {
    std::vector<ViewCreatedHook> hooks;
    {
        std::lock_guard lock(m_mutex);
        m_views.push_back(entry);
        hooks = m_view_hooks;
    }
    for (auto& h : hooks) h(entry);
}

void GtkApp::unregister_view(std::string_view label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_views, [&](const WebViewEntry& v) { return v.label == label; });
}

std::string GtkApp::label_of(WebKitWebView* view) const {
    std::lock_guard lock(m_mutex);
    for (const auto& v : m_views)
        if (v.view == view) return v.label;
    return {};
}

GtkOverlay* GtkApp::overlay(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [l, o] : m_overlays)
        if (l == label) return o;
    return nullptr;
}

std::string GtkApp::asset_url(std::string_view page) {
    return std::string(config::ASSET_ORIGIN) + "/" + std::string(page);
}

bool GtkApp::decide_navigation(std::string_view label, std::string_view uri) {
    NavigationHook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_navigation;
    }
    // Without a hook navigation is allowed, so the hook must be set before the views load pages it
    // should judge.
    return hook ? hook(label, uri) : true;
}

// Starts with the default handler and lets one given to create_window for this view take its
// place. A label that matches no view keeps the default.
void GtkApp::report_download(std::string_view label, std::string_view uri) {
    DownloadHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_default_download;
        for (const auto& v : m_views)
            if (v.label == label)
                for (const auto& [view, h] : m_download_handlers)
                    if (view == v.view) handler = h;
    }
    if (handler) handler(label, uri);
}

void GtkApp::on_view_destroyed(WebKitWebView* view) {
    std::lock_guard lock(m_mutex);
    // The label must be read before the view's entry is erased, because the overlays are keyed by
    // label and not by view.
    std::string label;
    for (const auto& v : m_views)
        if (v.view == view) label = v.label;
    std::erase_if(m_views, [&](const WebViewEntry& v) { return v.view == view; });
    std::erase_if(m_download_handlers, [&](const auto& p) { return p.first == view; });
    if (!label.empty()) std::erase_if(m_overlays, [&](const auto& p) { return p.first == label; });
}

// ---- asset scheme

void GtkApp::asset_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkApp*>(self)->serve_asset(request);
}

// The request goes from the main thread to a blocking thread, which builds the answer, and back to
// the main thread, where WebKit receives it. An address outside the asset origin gets a 404.
void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
    const char* uri_c = webkit_uri_scheme_request_get_uri(request);
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    std::string uri = uri_c != nullptr ? uri_c : "";
    std::string method = method_c != nullptr ? method_c : "GET";
    const std::string prefix = std::string(config::ASSET_ORIGIN);
    // The request must live until the answer is ready, so this reference is held across both hops
    // and dropped after the finish call.
    g_object_ref(request);
    // Decompressing the main bundle takes a few milliseconds: do it off the main
    // thread and finish the request back on it.
    m_runtime->spawn_blocking([this, request, uri = std::move(uri), method = std::move(method), prefix] {
        assets::AssetResponse r;
        // The origin must be followed by nothing, `/`, `?` or `#`. For an origin ending in
        // `local`, `local/a` and `local?b` would pass, while `localx/a` shares the prefix but is
        // refused.
        std::string_view rest(uri);
        if (rest.substr(0, prefix.size()) == prefix && (rest.size() == prefix.size() || rest[prefix.size()] == '/' ||
                                                        rest[prefix.size()] == '?' || rest[prefix.size()] == '#')) {
            rest.remove_prefix(prefix.size());
            r = assets::answer_request(*m_context.assets, method, rest, m_csp);
        } else {
            r.status = 404;
            r.reason = "Not Found";
            r.content_type = "text/plain";
            r.headers = {{"Content-Type", r.content_type}};
        }
        // Shared, because the closure for post_to_main must be copyable; the response itself is
        // moved, so a large body is not duplicated.
        auto body = std::make_shared<assets::AssetResponse>(std::move(r));
        post_to_main([request, body] {
            // The bytes point straight into this heap vector, which must therefore live as long as
            // they do: GLib deletes it through free_bytes_vector when the last reference to the
            // bytes goes.
            auto* bytes_vec = new std::vector<std::uint8_t>(std::move(body->body));
            GBytes* bytes =
                g_bytes_new_with_free_func(bytes_vec->data(), bytes_vec->size(), free_bytes_vector, bytes_vec);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* resp =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_status(resp, static_cast<guint>(body->status), body->reason.c_str());
            webkit_uri_scheme_response_set_content_type(resp, body->content_type.c_str());
            // set_http_headers replaces the header map: Content-Type goes in it too, or
            // scripts are refused as untyped.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto& [name, value] : body->headers)
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
            // The response takes ownership of the headers, so they are not freed here. The unrefs
            // below drop only this function's own references.
            webkit_uri_scheme_response_set_http_headers(resp, headers);
            webkit_uri_scheme_request_finish_with_response(request, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        });
    });
}

void GtkApp::download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // A download may belong to no web view; its label is then empty and report_download falls back
    // to the default handler.
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* req = webkit_download_get_request(download);
    const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    // The web view does not carry the download out: it is cancelled, and only its address is
    // reported.
    webkit_download_cancel(download);
    app->report_download(view != nullptr ? app->label_of(view) : std::string(), uri != nullptr ? uri : "");
}

void GtkApp::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->m_context.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(app->m_context.package.version.major),
                                        static_cast<guint64>(app->m_context.package.version.minor),
                                        static_cast<guint64>(app->m_context.package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The automation session asks for a view to drive and gets the main window's existing one, so
    // no second window opens. That view must have been created with is-controlled-by-automation,
    // as create_window does in an automated run.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         auto* a = static_cast<GtkApp*>(data);
                         const WebViewEntry* main = a->find_view("main");
                         return main != nullptr ? main->view : nullptr;
                     }),
                     app);
}

// Built on first use and shared by the windows after that, so they have storage and the asset
// scheme in common. m_web_context is not guarded by m_mutex, so call this on the main thread.
WebKitWebContext* GtkApp::web_context() {
    if (m_web_context != nullptr) return m_web_context;
    auto data_dir = local_data_dir();
    // Without a data directory the base stays empty and the context becomes ephemeral: cookies and
    // page storage are not written to disk.
    std::string base = data_dir ? (*data_dir / "webview").string() : std::string();
    std::string cache;
    if (const char* c = g_get_user_cache_dir(); c != nullptr)
        cache = (std::filesystem::path(c) / m_context.config.identifier / "webview").string();
    WebKitWebsiteDataManager* manager =
        base.empty() ? webkit_website_data_manager_new_ephemeral()
                     : webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                       cache.empty() ? nullptr : cache.c_str(), nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const std::string scheme(config::ASSET_SCHEME);
    // Registered before a view uses the context. `this` goes in without a destroy callback, so the
    // application object must outlive the requests made through it.
    webkit_web_context_register_uri_scheme(m_web_context, scheme.c_str(), asset_scheme_cb, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(m_web_context);
    // Secure and CORS-enabled, or IndexedDB, Web Crypto and the camera fail silently.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    g_signal_connect(m_web_context, "download-started", G_CALLBACK(download_started_cb), this);
#if defined(QARN_AUTOMATION)
    if (m_automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(automation_started_cb), this);
        // The end-to-end tests' loopback services (a WalletConnect relay over wss) use the test certificate
        // that the dApp views accept too; the page's own sockets go through WebKit, not through the proxy.
        if (const char* cert = g_getenv("QARN_TEST_DAPP_CERT"); cert != nullptr && *cert != '\0') {
            GError* error = nullptr;
            if (GTlsCertificate* c = g_tls_certificate_new_from_file(cert, &error)) {
                // The exception is tied to this one certificate and this one host; other
                // certificates still go through the normal checks.
                webkit_web_context_allow_tls_certificate_for_host(m_web_context, c, "127.0.0.1");
                g_object_unref(c);
                log::warn(TARGET,
                          "[app] test build: the test certificate is accepted for 127.0.0.1 in the main window");
            } else {
                log::error(TARGET, "[app] the test certificate could not be read: {}",
                           error != nullptr ? error->message : "");
                if (error != nullptr) g_error_free(error);
            }
        }
    }
#else
    (void)&automation_started_cb;
#endif
    return m_web_context;
}

// ---- web view signals

namespace {

// Each signal connection gets its own copy, deleted by free_view_data when the handler is
// disconnected, so no handler depends on another's lifetime.
struct ViewData {
    GtkApp* app;
    std::string label;
};

/// A primary-button link click with neither Meta nor Alt; `need_modifier` asks
/// for Ctrl or Shift as well (a link without target "_blank").
bool opener_click(WebKitNavigationAction* action, bool need_modifier) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
    const guint mods = webkit_navigation_action_get_modifiers(action);
    if ((mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0) return false;
    // For a same-window link need_modifier is true: a plain click gives false and stays in the
    // page, while a click with Ctrl gives true. For a new-window link the plain click is enough.
    return !need_modifier || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default. A
    // path that returns TRUE must first have called use or ignore, or the load would stay
    // undecided.
    auto* vd = static_cast<ViewData*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // The order matters: the link opener is asked first, then new windows are refused, and
            // only a same-window navigation reaches the navigation hook.
            const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri_c = webkit_uri_request_get_uri(req);
            const std::string_view uri = uri_c != nullptr ? uri_c : "";
            // Links of the wallet's page meant for outside go to the link opener,
            // which checks its scope natively; the page itself stays where it is.
            if (vd->label == "main" && opener_click(action, !new_window) &&
                vd->app->take_external_link(vd->label, uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // No view opens new windows.
            if (!new_window && vd->app->decide_navigation(vd->label, uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
                // Content the view cannot show would become a download: refuse it.
                WebKitURIRequest* req = webkit_response_policy_decision_get_request(resp);
                const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
                webkit_policy_decision_ignore(decision);
                vd->app->report_download(vd->label, uri != nullptr ? uri : "");
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

// Null means no new view is made, which backs up the policy handler's refusal of new windows.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    // The main window is an application, not a web page: no browser menu
    // (Back, Forward, Stop, Reload) at all. Handling the signal shows nothing.
    if (static_cast<ViewData*>(data)->label == "main") return TRUE;
    // Removing an item changes the menu's own list, so the loop walks a copy. Freeing the copy
    // frees its list nodes, not the items.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: webkit_context_menu_remove(menu, item); break;
            default: break;
        }
    }
    g_list_free(items);
    return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* vd = static_cast<ViewData*>(data);
    // The camera for the wallet's own page (QR scanning); everything else is denied.
    if (vd->label == "main" && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // A request for camera and microphone together fails the second test and is denied as a
        // whole.
        if (webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A load has started, so the wallet's web process runs: the web processes
    // started from now on (the dApp views') take the engine's default options.
    if (event == WEBKIT_LOAD_STARTED) process::restore_script_engine_defaults();
    if (event == WEBKIT_LOAD_FINISHED)
        log::debug(TARGET, "[app] page loaded in webview `{}`", static_cast<ViewData*>(data)->label);
}

// Runs when the page closes itself. Destroying the top-level window destroys the view with it, and
// that leads through on_view_destroy to the clean-up of the lists.
void on_close(WebKitWebView* view, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

void on_view_destroy(GtkWidget* widget, gpointer data) {
    auto* vd = static_cast<ViewData*>(data);
    vd->app->on_view_destroyed(WEBKIT_WEB_VIEW(widget));
}

void free_view_data(gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }

}  // namespace

// Returns nullopt on success and a message on failure; call it on the main thread. Signals are
// connected and the view registered before the window hooks run, and the page is loaded after
// them, so its code does not start before its handlers are in place.
std::optional<std::string> GtkApp::create_window(const config::WindowConfig& record, DownloadHandler on_download) {
    WebKitWebContext* ctx = web_context();
    if (ctx == nullptr) return std::string("the web context could not be created");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, record.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // The wallet's page is flat: text, lists, small images and short transitions.
    // Without GPU compositing WebKit paints it into one backing store; with it,
    // every layer keeps tiled textures of its own (over 100 MiB more in the web
    // process when the GL driver is a software one). dApp views keep WebKit's
    // default, since sites may need WebGL or composited video.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The context, the content manager and the automation flag can be given only at construction,
    // so the view is made with g_object_new instead of being adjusted afterwards.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings",
                                     settings, "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);  // the view holds it
    if (view == nullptr) return std::string("the web view could not be created");

    GtkWidget* window = gtk_application_window_new(m_application);
    gtk_window_set_title(GTK_WINDOW(window), record.title.c_str());
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(record.width), static_cast<int>(record.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(record.min_width);
    hints.min_height = static_cast<int>(record.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Centring is asked for before the window hooks run, so a hook that restores a saved position
    // can override it.
    if (record.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), record.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), record.decorations);

    // The web view is the overlay's base, and other widgets can lie on top of it; overlay() finds
    // it by the window's label.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), overlay);

    auto connect = [&](const char* signal, GCallback cb) {
        g_signal_connect_data(view, signal, cb, new ViewData{this, record.label}, free_view_data, GConnectFlags(0));
    };
    connect("decide-policy", G_CALLBACK(on_decide_policy));
    connect("create", G_CALLBACK(on_create));
    connect("context-menu", G_CALLBACK(on_context_menu));
    connect("permission-request", G_CALLBACK(on_permission_request));
    connect("close", G_CALLBACK(on_close));
    connect("load-changed", G_CALLBACK(on_load_changed));
    connect("destroy", G_CALLBACK(on_view_destroy));

    {
        // Both lists are filled before register_view, so a view hook can already ask for the
        // overlay.
        std::lock_guard lock(m_mutex);
        m_overlays.emplace_back(record.label, GTK_OVERLAY(overlay));
        if (on_download) m_download_handlers.emplace_back(view, std::move(on_download));
    }
    register_view(WebViewEntry{record.label, GTK_WINDOW(window), view, webkit_web_view_get_user_content_manager(view)});

    std::vector<WindowCreatedHook> window_hooks;
    {
        std::lock_guard lock(m_mutex);
        window_hooks = m_window_hooks;
    }
    for (auto& h : window_hooks) h(record.label, GTK_WINDOW(window));

    // Comes after the hooks, so that the normal size is settled first, and before the window is
    // shown, so that it opens in its final state.
    if (record.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (record.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, asset_url(record.url).c_str());
    // A window not marked visible still loads its page; it stays hidden until something else shows
    // it.
    if (record.visible) {
        gtk_widget_show_all(window);
        if (record.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return std::nullopt;
}

}  // namespace qarn_wallet_lib::platform::gtk
