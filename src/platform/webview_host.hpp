// The web-view host of the dApp browser: child web views inside the main
// window's overlay, each with a label, an initial address, one script for the
// main frame only, and handlers for navigations, page loads and downloads.
// The GTK build implements it over WebKitGTK (src/platform/gtk/dapp_views.*);
// tests use a scripted fake. Every method may be called from any thread: an
// implementation hands the work to the main thread itself, and runs it inline
// when it is already there. Handlers are called on the main thread.
//
// What the dApp commands rely on (read this when implementing a host):
//  - Handlers call back into the host while they run: a refused commit sends the
//    view to "about:blank" (navigate) and an allowed one evaluates the token
//    script (evaluate_script), both from inside on_page_load on the main thread.
//    Such re-entrant calls must work and must not wait for the main thread.
//  - on_page_load(Started, url) is the commit of a new main-frame document, with
//    the committed address (not the address first requested: redirects are
//    followed). on_page_load(Finished, url) comes when that document has loaded,
//    with the address it shows then (same-document changes included).
//  - read_url answers the address of the committed document (or the later
//    same-document address), never the provisional address of a load in
//    flight; dapp_reconcile calls it on the main thread and must get the answer
//    at once.
//  - on_navigation is asked before navigations of the main frame; true lets the
//    navigation go on. A host that cannot tell a frame's navigation from the main
//    frame's before it starts (WebKitGTK) asks it for those too, so the handler
//    only allows or refuses: it never changes what the view's document is, nor
//    moves the view. on_download is told of every download request (and may be
//    told of finished ones); every download is refused whatever it does.
//  - close() of a view whose handlers are running is allowed; no handler of a
//    closed view is called afterwards.
//
// Changes to this interface (newest last):
//  - (no change to the methods so far; the notes above were made explicit.)
//  - on_navigation may be asked about sub-frame navigations (note above).
#pragma once

#include "platform/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::platform {

/// A rectangle in whole device-independent pixels.
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
    bool operator==(const ViewRect&) const = default;
};

enum class LoadPhase { Started, Finished };
enum class DownloadNotice { Requested, Finished };

struct ChildViewSpec {
    std::string label;
    std::string url;
    std::string init_script;  //!< injected into the main frame of every document
    ViewRect rect;
    /// A navigation to the address (the main frame's, or a frame's the host cannot
    /// tell apart); true lets it go on.
    std::function<bool(const std::string& url)> on_navigation;
    /// "started" once a document has committed (with its address), "finished" when it has loaded.
    std::function<void(LoadPhase phase, const std::string& url)> on_page_load;
    /// A download request or finished notice; downloads are always refused.
    std::function<void(DownloadNotice notice, const std::string& url)> on_download;
    /// A main-frame document that could not be loaded (not one the wallet refused or
    /// a cancelled load), with the engine's reason; the engine's own error page is
    /// never shown, the host page shows its own.
    std::function<void(const std::string& url, const std::string& reason)> on_load_failed;
};

/// What reading a view's address gave.
struct UrlReading {
    bool view_found = false;         //!< false: no such view
    std::optional<std::string> url;  //!< none: the view answered no address
};

/// A failure of the host: the framework's error text. None means success.
using HostFailure = std::optional<std::string>;

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    /// True when a top-level window with this label exists.
    [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
    /// The labels of the window's child web views, in their order.
    [[nodiscard]] virtual std::vector<std::string> child_labels(std::string_view window) const = 0;

    virtual HostFailure create_child(std::string_view window, ChildViewSpec spec) = 0;
    virtual HostFailure set_bounds(std::string_view label, ViewRect rect) = 0;
    /// Starts the script; does not wait for it to run.
    virtual HostFailure evaluate_script(std::string_view label, std::string script) = 0;
    virtual HostFailure navigate(std::string_view label, std::string url) = 0;
    virtual HostFailure reload(std::string_view label) = 0;
    virtual HostFailure go_back(std::string_view label) = 0;
    virtual HostFailure go_forward(std::string_view label) = 0;
    virtual HostFailure close(std::string_view label) = 0;
    /// The committed address of the view's document.
    [[nodiscard]] virtual UrlReading read_url(std::string_view label) const = 0;
};

/// The managed state that makes the host reachable from command bodies.
struct WebViewHostSlot {
    std::shared_ptr<WebViewHost> host;
};

/// The registered host, or null when none is registered (no window then exists).
[[nodiscard]] inline WebViewHost* webview_host(AppHandle& app) {
    auto* slot = app.states().try_get<WebViewHostSlot>();
    return slot ? slot->host.get() : nullptr;
}

}  // namespace qarn_wallet_lib::platform
