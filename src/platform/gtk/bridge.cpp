#include "platform/gtk/bridge.hpp"

#include "platform/gtk/bridge_scripts.hpp"
#include "platform/gtk/dapp_views.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/log.hpp"
#include "util/secure.hpp"

#include <array>
#include <cstring>

#include <sodium.h>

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
    // The dispatcher's reply text is taken apart into the call's outcome: an answer
    // goes back as its JSON text (which keeps the order of its members; the page
    // script reads it) or as null, an error rejects the script message with the
    // error value's JSON text. The value is read in place (its end is the text's
    // closing brace, cut to a NUL), so no copy of it is left unwiped.
    if (const auto parts = ipc::split_reply(text)) {
        const auto offset = static_cast<std::size_t>(parts->value.data() - text.data());
        const bool ok = parts->ok;
        text.back() = '\0';
        const char* json = text.c_str() + offset;
        if (ok) {
            JSCValue* value = std::strcmp(json, "null") == 0 ? jsc_value_new_null(pending.context)
                                                             : jsc_value_new_string(pending.context, json);
            webkit_script_message_reply_return_value(pending.reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(pending.reply, json);
        }
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, "\"malformed bridge reply\"");
    }
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
    util::wipe(text);  // an answer may carry a revealed secret
}

/// A fresh bridge key: random bytes in unpadded URL-safe base64.
std::string new_bridge_key() {
    std::array<unsigned char, BRIDGE_KEY_BYTES> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, BRIDGE_KEY_LENGTH + 1> text{};
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes.data(), bytes.size());
    std::string key(text.data(), BRIDGE_KEY_LENGTH);
    sodium_memzero(text.data(), text.size());
    return key;
}

/// Whether `text` starts with `key` and ':' (compared in constant time).
bool has_key(const char* text, std::size_t size, const std::string& key) {
    return size > key.size() && sodium_memcmp(text, key.data(), key.size()) == 0 && text[key.size()] == ':';
}

}  // namespace

/// What a view's signal handlers need: the bridge and the view's label.
struct Bridge::ViewLink {
    Bridge* bridge;
    std::string label;
    WebKitWebView* view;
    std::string key;       ///< the view's bridge key, known to its top frame's page script only
    ipc::ViewInfo caller;  ///< the view as the dispatcher sees it; its address is read at every call
    bool refusal_logged = false;
};

Bridge::Bridge(GtkApp& app) : m_app(app), m_dispatcher(app, {std::string(config::ASSET_ORIGIN)}) {
    m_dispatcher.set_event_sink(
        [this](std::string_view label, std::string text) { deliver_event(label, std::move(text)); });
}

void Bridge::deliver_event(std::string_view label, std::string text) {
    std::string script(BRIDGE_EVENT_FUNCTION);
    script.append("(")
        .append(commands::Json(std::move(text)).dump(-1, ' ', false, commands::Json::error_handler_t::replace))
        .append(")");
    m_app.post_to_main([this, label = std::string(label), script = std::move(script)] {
        const WebViewEntry* entry = m_app.find_view(label);
        if (entry == nullptr || entry->view == nullptr) return;
        // Into the bridge world of the top frame only: the page's own world and its
        // frames never get script evaluated by us.
        std::string world(BRIDGE_WORLD);
        webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()),
                                            world.c_str(), nullptr, nullptr, nullptr, nullptr);
    });
}

void Bridge::attach(const WebViewEntry& entry) {
    if (entry.view == nullptr || entry.content_manager == nullptr) return;
    WebKitUserContentManager* ucm = entry.content_manager;
    const std::string handler(BRIDGE_HANDLER);
    const std::string world(BRIDGE_WORLD);

    // In the page's own world, where the page script posts to it directly; the
    // key in every call text keeps the view's sub-frames out (bridge_scripts.hpp).
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), nullptr)) {
        log::error(LOG_TARGET, "[app] the command bridge could not be registered for webview `{}`", entry.label);
        return;
    }
    auto* link = new ViewLink{this, entry.label, entry.view, new_bridge_key(), ipc::ViewInfo{entry.label, "main", ""}};
    const std::string world_script(BRIDGE_WORLD_SCRIPT);
    std::string page_script(BRIDGE_PAGE_SCRIPT);
    page_script.replace(page_script.find(BRIDGE_KEY_SLOT), BRIDGE_KEY_SLOT.size(), link->key);
    WebKitUserScript* in_world =
        webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    WebKitUserScript* in_page = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    util::wipe(page_script);
    webkit_user_content_manager_add_script(ucm, in_world);
    webkit_user_content_manager_add_script(ucm, in_page);
    webkit_user_script_unref(in_world);
    webkit_user_script_unref(in_page);

#ifdef QARN_AUTOMATION
    // Test builds under automation only: a bare echo handler in the page's own world, the baseline
    // against which the bridge's round trip is measured. It dispatches nothing.
    if (m_app.automation() &&
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qarnBare", nullptr)) {
        g_signal_connect(ucm, "script-message-with-reply-received::qarnBare", G_CALLBACK(&Bridge::on_bare_message),
                         nullptr);
    }
#endif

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
    // Only a text that starts with the view's key is read further: anything else
    // came from a frame without the page script, and is refused unread.
    std::string raw;
    bool keyed = false;
    if (jsc_value_is_string(value)) {
        if (gchar* text = jsc_value_to_string(value); text != nullptr) {
            const std::size_t size = std::strlen(text);
            keyed = has_key(text, size, link->key);
            if (keyed) raw.assign(text + link->key.size() + 1, size - link->key.size() - 1);
            util::wipe(text, size);
            g_free(text);
        }
    }
    if (!keyed) {
        if (!link->refusal_logged) {
            link->refusal_logged = true;
            log::warn(LOG_TARGET, "[app] refused a bridge message without the page's key in webview `{}`", link->label);
        }
        webkit_script_message_reply_return_error_message(reply,
                                                         "\"the command bridge answers the page's top frame only\"");
        return TRUE;
    }
    // Caller identity from the view that owns this content manager, at receipt. A dApp
    // view is judged by the document it has committed, never by a provisional address.
    // The identity is kept with the view and its address replaced when it changed.
    const char* uri = dapp_committed_uri_text(link->view);
    if (uri == nullptr) uri = webkit_web_view_get_uri(link->view);
    if (uri == nullptr) uri = "";
    if (link->caller.url != uri) link->caller.url.assign(uri);
    const ipc::ViewInfo& caller = link->caller;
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

void Bridge::free_link(gpointer data, GClosure*) {
    auto* link = static_cast<ViewLink*>(data);
    util::wipe(link->key);
    delete link;
}

gboolean Bridge::on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer) {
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
