// The page bridge over WebKitGTK: for every web view it gets its own script
// message handler (on the view's own content manager, answering only calls that
// carry the view's bridge key) and the two bridge scripts, and it delivers native
// events to views that registered listeners. What a message means is decided by ipc::Dispatcher;
// this file only carries messages, replies and events between it and the views.
//
// The caller of a message is the view whose content manager received it: its
// label and current address are read from the view at receipt, never from the
// message. `install_bridge` (declared in shell.hpp) creates the one Bridge of the
// application and attaches it.
#pragma once

#include "ipc.hpp"
#include "platform/gtk/gtk_app.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::platform::gtk {

class Bridge {
public:
    explicit Bridge(GtkApp& app);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// Gives `view` the bridge: handler, scripts, and forgetting its listeners
    /// whenever a new document commits or the view goes away. Main thread.
    void attach(const WebViewEntry& view);

    [[nodiscard]] ipc::Dispatcher& dispatcher() noexcept { return m_dispatcher; }

private:
    struct ViewLink;
    void deliver_event(std::string_view label, std::string text);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer link);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer link);
    static void on_destroy(GtkWidget* widget, gpointer link);
    static void free_link(gpointer link, GClosure*);
    static gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer);

    GtkApp& m_app;
    ipc::Dispatcher m_dispatcher;
};

}  // namespace qarn_wallet_lib::platform::gtk
