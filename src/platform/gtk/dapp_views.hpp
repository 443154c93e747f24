// The dApp browser's web-view host over WebKitGTK: child web views of a window,
// placed over its main view in the window's GtkOverlay.
//
// Isolation: every dApp view uses one web context of its own with an ephemeral
// website-data manager, in which the wallet's asset scheme is not registered, so
// a dApp page can neither load the wallet's origin nor reach its storage. Each
// view has its own WebKitUserContentManager; developer extras are off, scripts
// cannot open windows, and new-window requests create nothing.
//
// Threads: every WebViewHost method may be called from any thread; the work runs
// on the main thread (inline when already there) and the caller waits for it.
// Every GObject is created, used and released on the main thread only; no GObject
// pointer leaves it. The handlers of a ChildViewSpec are called on the main thread.
//
// Destroy a DappViews on the main thread (or never: the application keeps its
// host until the process ends).
#pragma once

#include "platform/webview_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::platform::gtk {

struct WebViewEntry;
class GtkApp;

/// GObject data key on a dApp view: the address (a NUL-terminated text) of the
/// document the view has committed, "" before the first commit. The command
/// bridge takes the caller's address from it, so a message is judged by the
/// document that is shown, never by a provisional address.
inline constexpr const char* COMMITTED_URI_KEY = "qarn-dapp-committed-uri";

/// The committed address of `view` when it is a dApp view (see COMMITTED_URI_KEY),
/// or none for any other view. Main thread.
[[nodiscard]] std::optional<std::string> dapp_committed_uri(WebKitWebView* view);
/// The same address without a copy (null when there is none); valid until the view
/// commits another document. Main thread.
[[nodiscard]] const char* dapp_committed_uri_text(WebKitWebView* view) noexcept;

/// What the host needs of the application shell; every hook runs on the main thread.
struct DappViewsShell {
    /// The overlay over the main view of the top-level window `window`, or null.
    std::function<GtkOverlay*(std::string_view window)> overlay;
    /// A new child view, before its first load (the command bridge attaches here).
    std::function<void(const WebViewEntry& entry)> view_created;
    /// A child view that has gone.
    std::function<void(std::string_view label)> view_gone;
    /// The application's navigation guard, asked before the view's own handler;
    /// true lets the navigation go on. Unset: allowed.
    std::function<bool(std::string_view label, std::string_view uri)> guard;
    /// Test builds under automation only: a PEM certificate file that the dApp
    /// context accepts for 127.0.0.1 (the end-to-end test's local https page).
    std::optional<std::string> test_certificate;
};

class DappViews final : public WebViewHost {
public:
    DappViews(AppHandle& app, DappViewsShell shell);
    ~DappViews() override;
    DappViews(const DappViews&) = delete;
    DappViews& operator=(const DappViews&) = delete;

    [[nodiscard]] bool has_window(std::string_view label) const override;
    [[nodiscard]] std::vector<std::string> child_labels(std::string_view window) const override;
    HostFailure create_child(std::string_view window, ChildViewSpec spec) override;
    HostFailure set_bounds(std::string_view label, ViewRect rect) override;
    HostFailure evaluate_script(std::string_view label, std::string script) override;
    HostFailure navigate(std::string_view label, std::string url) override;
    HostFailure reload(std::string_view label) override;
    HostFailure go_back(std::string_view label) override;
    HostFailure go_forward(std::string_view label) override;
    HostFailure close(std::string_view label) override;
    [[nodiscard]] UrlReading read_url(std::string_view label) const override;

    struct View;

private:
    struct Overlay;

    template <class F>
    auto on_main(F&& fn) const;
    [[nodiscard]] std::shared_ptr<View> find(std::string_view label) const;
    [[nodiscard]] std::shared_ptr<View> find(const View* raw) const;
    HostFailure with_view(std::string_view label, const std::function<void(View&)>& fn);
    WebKitWebContext* context();
    void refuse_download(WebKitDownload* download);
    bool watch_overlay(GtkOverlay* overlay);
    void place(View& view, ViewRect rect);
    void forget(const std::shared_ptr<View>& view);
    void destroy_view(const std::shared_ptr<View>& view);

    AppHandle& m_app;
    DappViewsShell m_shell;
    // Main thread only, like every GObject below.
    WebKitWebContext* m_context = nullptr;
    std::vector<std::shared_ptr<View>> m_views;  // in creation order
    std::vector<std::unique_ptr<Overlay>> m_overlays;
    int m_handler_depth = 0;  // handlers of a view running now
};

/// Makes the application's host: once the window "main" exists, a DappViews over
/// its overlay is registered as the managed state WebViewHostSlot. Main thread,
/// during start-up.
void install_dapp_views(GtkApp& app);

}  // namespace qarn_wallet_lib::platform::gtk
