#include "platform/gtk/bridge.hpp"

#include "platform/gtk/bridge_scripts.hpp"
#include "platform/gtk/dapp_views.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/log.hpp"
#include "util/secure.hpp"

#include <cstring>

namespace qarn_wallet_lib::platform::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::platform::gtk::bridge";

/// One answer on its way back to the page: the reply object and the script context
/// it belongs to, both kept alive until the answer is given on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void give_reply(PendingReply pending, std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
    util::wipe(text);  // an answer may carry a revealed secret
}

}  // namespace

/// What a view's signal handlers need: the bridge and the view's label.
struct Bridge::ViewLink {
    Bridge* bridge;
    std::string label;
    WebKitWebView* view;
};

Bridge::Bridge(GtkApp& app)
    : m_app(app), m_dispatcher(app, {std::string(config::ASSET_ORIGIN)}) {
    m_dispatcher.set_event_sink([this](std::string_view label, std::string text) {
        deliver_event(label, std::move(text));
    });
}

void Bridge::deliver_event(std::string_view label, std::string text) {
    std::string script(BRIDGE_EVENT_FUNCTION);
    script.append("(").append(commands::Json(std::move(text)).dump(-1, ' ', false, commands::Json::error_handler_t::replace)).append(")");
    m_app.post_to_main([this, label = std::string(label), script = std::move(script)] {
        const WebViewEntry* entry = m_app.find_view(label);
        if (entry == nullptr || entry->view == nullptr) return;
        // Into the bridge world of the top frame only: the page's own world and its
        // frames never get script evaluated by us.
        std::string world(BRIDGE_WORLD);
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

void Bridge::attach(const WebViewEntry& entry) {
    if (entry.view == nullptr || entry.content_manager == nullptr) return;
    WebKitUserContentManager* ucm = entry.content_manager;
    const std::string handler(BRIDGE_HANDLER);
    const std::string world(BRIDGE_WORLD);

    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), world.c_str())) {
        log::error(LOG_TARGET, "[app] the command bridge could not be registered for webview `{}`", entry.label);
        return;
    }
    const std::string world_script(BRIDGE_WORLD_SCRIPT);
    const std::string page_script(BRIDGE_PAGE_SCRIPT);
    WebKitUserScript* in_world = webkit_user_script_new_for_world(
        world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        world.c_str(), nullptr, nullptr);
    WebKitUserScript* in_page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, in_world);
    webkit_user_content_manager_add_script(ucm, in_page);
    webkit_user_script_unref(in_world);
    webkit_user_script_unref(in_page);

#ifdef QARN_AUTOMATION
    // Test builds under automation only: a bare echo handler in the page's own world, the baseline
    // against which the bridge's round trip is measured. It dispatches nothing.
    if (m_app.automation() &&
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qarnBare", nullptr)) {
        g_signal_connect(ucm, "script-message-with-reply-received::qarnBare",
                         G_CALLBACK(&Bridge::on_bare_message), nullptr);
    }
#endif

    auto* link = new ViewLink{this, entry.label, entry.view};
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(&Bridge::on_message), link, &Bridge::free_link,
                          static_cast<GConnectFlags>(0));
    // A new document starts without listeners; so does a view that is gone.
    g_signal_connect(entry.view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), link);
    g_signal_connect(entry.view, "destroy", G_CALLBACK(&Bridge::on_destroy), link);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto* link = static_cast<ViewLink*>(data);
    Bridge& bridge = *link->bridge;
    // Caller identity from the view that owns this content manager, at receipt. A dApp
    // view is judged by the document it has committed, never by a provisional address.
    std::optional<std::string> committed = dapp_committed_uri(link->view);
    const gchar* uri = webkit_web_view_get_uri(link->view);
    ipc::ViewInfo caller{link->label, "main", committed ? std::move(*committed) : std::string(uri != nullptr ? uri : "")};

    std::string raw;
    if (jsc_value_is_string(value)) {
        if (gchar* text = jsc_value_to_string(value); text != nullptr) {
            raw.assign(text);
            util::wipe(text, std::strlen(text));
            g_free(text);
        }
    }
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    GtkApp* app = &bridge.m_app;
    bridge.m_dispatcher.handle_message(caller, raw, [app, pending](std::string text) mutable {
        if (app->on_main_thread()) {
            give_reply(pending, text);
        } else {
            app->post_to_main([pending, text = std::move(text)]() mutable { give_reply(pending, text); });
        }
    });
    return TRUE;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* link = static_cast<ViewLink*>(data);
    link->bridge->m_dispatcher.forget_view(link->label);
}

void Bridge::on_destroy(GtkWidget* widget, gpointer data) {
    auto* link = static_cast<ViewLink*>(data);
    link->bridge->m_dispatcher.forget_view(link->label);
    g_signal_handlers_disconnect_by_data(widget, data);
}

void Bridge::free_link(gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); }

gboolean Bridge::on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

void install_bridge(GtkApp& app) {
    // One bridge for the application's lifetime; views attach as they are created.
    static Bridge* bridge = new Bridge(app);
    app.set_event_emitter([](std::string_view label, std::string_view event, const Json& payload) {
        bridge->dispatcher().emit_to(label, event, payload);
    });
    app.set_json_text_emitter([](std::string_view label, std::string_view event, std::string_view payload_json) {
        bridge->dispatcher().emit_json_to(label, event, payload_json);
    });
    app.add_view_created_hook([](const WebViewEntry& entry) { bridge->attach(entry); });
}

}  // namespace qarn_wallet_lib::platform::gtk
