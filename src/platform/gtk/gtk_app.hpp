// The GTK implementation of the application handle: GtkApplication, the
// asynchronous runtime (an Asio worker pool and a separate blocking pool), the
// main-thread hand-over, the registry of windows and web views by label, the
// local asset scheme and the web-view settings.
//
// Attachment points for the command bridge (all on the main thread):
//  - add_view_created_hook(): runs for every web view right after it is created
//    and registered, before its first load. Each view has its own
//    WebKitUserContentManager (WebViewEntry::content_manager); the bridge
//    registers its script message handler and user scripts there, so the caller's
//    label always comes from the content manager that received the message.
//  - find_view() / current_uri(): the view and its current address by label.
//  - set_event_emitter(): emit_to() delegates to this function; the bridge's
//    listener registry delivers only to views that registered a listener. Until
//    it is set, events are dropped.
// dApp child views created elsewhere join the registry through register_view()
// (which runs the same hooks) and leave it through unregister_view().
#pragma once

#include "config.hpp"
#include "platform/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qarn_wallet_lib::platform::gtk {

/// A web view known to the application.
struct WebViewEntry {
    std::string label;
    GtkWindow* window = nullptr;  ///< the top-level window that shows it
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content_manager = nullptr;  ///< this view's own
};

class GtkApp;

/// The application's window icon (32 x 32, with alpha), decoded from the
/// compiled-in picture; a new reference, or null if it cannot be decoded.
[[nodiscard]] GdkPixbuf* window_icon();

/// The native dialog presenter of this build. The default refuses every dialog
/// (confirm answers false, save answers none) and says so in the log; the native
/// confirmation module provides the real one by defining this function.
[[nodiscard]] std::unique_ptr<DialogPresenter> make_dialog_presenter(GtkApp& app);

class GtkApp final : public AppHandle {
public:
    using ViewCreatedHook = std::function<void(const WebViewEntry&)>;
    using EventEmitter = std::function<void(std::string_view label, std::string_view event, const Json& payload)>;
    /// The same with the payload as JSON text that is passed on unchanged.
    using JsonTextEmitter =
        std::function<void(std::string_view label, std::string_view event, std::string_view payload_json)>;
    /// Allow (true) or refuse a navigation of the view `label` to `uri`.
    using NavigationHook = std::function<bool(std::string_view label, std::string_view uri)>;
    /// A download that the view `label` started (always refused).
    using DownloadHandler = std::function<void(std::string_view label, std::string_view uri)>;
    /// A link click in `label` that belongs outside the page (target "_blank", or
    /// Ctrl/Shift held, with the primary button and neither Meta nor Alt).
    using ExternalLinkHook = std::function<void(std::string_view label, std::string_view uri)>;
    /// Called on the main thread with a new top-level window before it is shown.
    using WindowCreatedHook = std::function<void(std::string_view label, GtkWindow* window)>;

    /// `context` must outlive the application. Call on the main thread.
    GtkApp(const config::AppContext& context, GtkApplication* application, bool automation);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    // AppHandle
    Runtime& runtime() override;
    Clock& clock() override;
    DialogPresenter& dialogs() override;
    bool on_main_thread() const override;
    void run_on_main(std::function<void()> fn) override;
    void post_to_main(std::function<void()> fn) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override;
    std::optional<std::filesystem::path> local_data_dir() const override;
    std::optional<std::filesystem::path> roaming_data_dir() const override;
    std::optional<std::filesystem::path> downloads_dir() const override;
    bool has_window(std::string_view label) const override { return find_view(label) != nullptr; }

    [[nodiscard]] const config::AppContext& context() const noexcept { return m_context; }
    [[nodiscard]] GtkApplication* application() const noexcept { return m_application; }
    [[nodiscard]] bool automation() const noexcept { return m_automation; }

    void add_view_created_hook(ViewCreatedHook hook);
    void add_window_created_hook(WindowCreatedHook hook);
    void set_event_emitter(EventEmitter emitter);
    /// emit_json_to() delegates to this function; until it is set, it parses the
    /// text and goes through the event emitter.
    void set_json_text_emitter(JsonTextEmitter emitter);
    void set_navigation_hook(NavigationHook hook);
    void set_external_link_hook(ExternalLinkHook hook);
    /// Told of downloads of views that have no handler of their own (every
    /// download is refused either way).
    void set_default_download_handler(DownloadHandler handler);
    /// Delivers an event to every registered view's listeners (see emit_to).
    void emit_everywhere(std::string_view event, const Json& payload);
    void set_dialog_presenter(std::unique_ptr<DialogPresenter> presenter);

    /// The registered view of `label`, or null. Main thread.
    [[nodiscard]] const WebViewEntry* find_view(std::string_view label) const;
    /// The view's current address, or none for an unknown label. Main thread.
    [[nodiscard]] std::optional<std::string> current_uri(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> view_labels() const;
    /// Adds a view made elsewhere and runs the view-created hooks. Main thread.
    void register_view(WebViewEntry entry);
    void unregister_view(std::string_view label);

    /// The web context of the application's views (asset scheme, persistent website
    /// data under the local data folder). Created on first use. Main thread.
    [[nodiscard]] WebKitWebContext* web_context();
    /// The overlay that holds the main view; child views are added over it.
    [[nodiscard]] GtkOverlay* overlay(std::string_view label) const;

    /// Creates the top-level window and its web view from `record`, installs the
    /// navigation hook, the download refusal and the view settings, and loads the
    /// record's page. Returns an error text on failure. Main thread.
    [[nodiscard]] std::optional<std::string> create_window(const config::WindowConfig& record,
                                                           DownloadHandler on_download);

    /// The asset-scheme address of a page path such as "index.html".
    [[nodiscard]] static std::string asset_url(std::string_view page);

    // Used by the signal trampolines.
    bool decide_navigation(std::string_view label, std::string_view uri);
    /// True when the click went to the external-link hook instead of the page.
    bool take_external_link(std::string_view label, std::string_view uri);
    void report_download(std::string_view label, std::string_view uri);
    void on_view_destroyed(WebKitWebView* view);

private:
    class AsioRuntime;
    void serve_asset(WebKitURISchemeRequest* request);
    static void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
    static void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    std::string label_of(WebKitWebView* view) const;

    const config::AppContext& m_context;
    GtkApplication* m_application;
    bool m_automation;
    std::thread::id m_main_thread;
    std::unique_ptr<AsioRuntime> m_runtime;
    std::unique_ptr<DialogPresenter> m_dialogs;
    WebKitWebContext* m_web_context = nullptr;
    std::string m_csp;

    mutable std::mutex m_mutex;  // guards the hooks and the registry
    std::vector<ViewCreatedHook> m_view_hooks;
    std::vector<WindowCreatedHook> m_window_hooks;
    EventEmitter m_emitter;
    JsonTextEmitter m_json_text_emitter;
    NavigationHook m_navigation;
    ExternalLinkHook m_external_link;
    DownloadHandler m_default_download;
    std::list<WebViewEntry> m_views;  // a list: find_view pointers stay valid
    std::vector<std::pair<std::string, GtkOverlay*>> m_overlays;
    std::vector<std::pair<WebKitWebView*, DownloadHandler>> m_download_handlers;
};

}  // namespace qarn_wallet_lib::platform::gtk
