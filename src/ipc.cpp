/*
 * Routes calls from web views to commands and carries events back to the views. A raw message is
 * parsed, checked against the permission list, and then handed to the built-in plugin commands, a
 * registered plugin handler or the general command handler; the answer travels back through a
 * Resolver. Messages from views other than "main" are read on a worker, and plugin calls return to
 * the main thread. The listener table and the event sink share one mutex and the plugin registry
 * has its own; neither is held while a handler or the sink runs.
 */
#include "ipc.hpp"

#include "commands/args.hpp"
#include "commands/dapp_browser.hpp"
#include "platform/log.hpp"
#include "plugins/plugins.hpp"
#include "util/secure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace qarn_wallet_lib::ipc {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::ipc";
constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// Identity of the application as the application-facts commands report it.
constexpr std::string_view PRODUCT_NAME = "Qarn Wallet";
constexpr std::string_view IDENTIFIER = "com.qarn.wallet";
constexpr std::string_view VERSION = QARN_VERSION;

// The plugin commands `run_core_plugin` answers, granted to the main view.
constexpr std::array<permissions::GrantedCommand, 9> CORE_PLUGIN_GRANTS = {{
    {"plugin:event|listen"},
    {"plugin:event|unlisten"},
    {"plugin:event|emit"},
    {"plugin:event|emit_to"},
    {"plugin:app|version"},
    {"plugin:app|framework_version"},
    {"plugin:app|name"},
    {"plugin:app|identifier"},
    {"plugin:app|bundle_type"},
}};

// The updater's commands (plugins::updater registers them), granted to the main view.
constexpr std::array<permissions::GrantedCommand, 4> UPDATER_GRANTS = {{
    {"plugin:updater|check"},
    {"plugin:updater|download"},
    {"plugin:updater|install"},
    {"plugin:updater|download_and_install"},
}};

// Lookups share the lock and can run side by side; registration takes it exclusively.
struct PluginRegistry {
    std::shared_mutex mutex;
    std::unordered_map<std::string, PluginHandler> handlers;
};

// Created on first use, so a registration made during static initialisation still finds a
// constructed registry.
PluginRegistry& plugins() {
    static PluginRegistry registry;
    return registry;
}

// Replacement instead of an exception: an event payload whose text is not valid
// UTF-8 must still be delivered.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// A second registration under the same key replaces the first handler. Registering grants nothing:
// dispatch consults the permission list before it looks for a handler, so the key also has to be
// among the grants.
void register_plugin_command(std::string key, PluginHandler handler) {
    auto& registry = plugins();
    std::unique_lock lock(registry.mutex);
    registry.handlers[std::move(key)] = std::move(handler);
}

std::vector<std::string> registered_plugin_commands() {
    auto& registry = plugins();
    std::shared_lock lock(registry.mutex);
    std::vector<std::string> keys;
    keys.reserve(registry.handlers.size());
    for (const auto& [key, handler] : registry.handlers) keys.push_back(key);
    // The map has no defined order; sorting makes the answer stable.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Joins the grants of the four sources into one list on the first call. The static initialisation
// is thread-safe, which matters because workers dispatch calls too. The list is not rebuilt
// afterwards, so grants have to be complete by then.
const permissions::PermissionList& permission_list() {
    static const permissions::PermissionList list = [] {
        std::vector<permissions::GrantedCommand> grants;
        for (auto declared : {command_grants(), std::span<const permissions::GrantedCommand>(CORE_PLUGIN_GRANTS),
                              ::qarn_wallet_lib::plugins::plugin_grants(),
                              std::span<const permissions::GrantedCommand>(UPDATER_GRANTS)}) {
            grants.insert(grants.end(), declared.begin(), declared.end());
        }
        return permissions::build_permission_list(grants);
    }();
    return list;
}

// Accepts ASCII letters, digits and the characters - / : _ only. "tx:new/1" passes; "tx.new", a
// name with a space and the empty name fail. The explicit ranges keep the result independent of
// the locale.
bool valid_event_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Dispatcher::Dispatcher(platform::AppHandle& app, std::vector<std::string> local_origins)
    : m_app(app), m_local_origins(std::move(local_origins)) {}

// A delivery that has already copied the previous sink may still call it after this returns.
void Dispatcher::set_event_sink(EventSink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

bool Dispatcher::is_local(std::string_view url) const noexcept {
    return permissions::is_local_url(url, m_local_origins);
}

// Consumes raw. For the main view the message is read in place and before returning; for other
// views it is either refused at once or moved to a worker, so reply may run later and on another
// thread.
void Dispatcher::handle_message(const ViewInfo& view, std::string& raw, std::function<void(std::string)> reply) {
    if (view.label != "main") {
        // A dApp page's message is charged to the page's budget on its raw size before
        // anything reads it, and read on a worker: a page can neither load the
        // interface thread with large messages nor send refused ones for free.
        if (const auto id = read_call_id(raw)) {
            // The id and one further byte are not charged: a 100-byte message with a 4-byte id
            // counts as 95. The subtraction is unsigned, so raw has to be longer than the id.
            const std::size_t body_size = raw.size() - id->size() - 1;
            if (auto refusal = commands::dapp_browser::admit_bridge_message(m_app, view.label, body_size,
                                                                            message_cap(view.label))) {
                std::string text = reply_text(*id, false, *refusal);
                // The refused message may hold sensitive text, and reply_text has already taken
                // what it needs from the id.
                util::wipe(raw);
                reply(std::move(text));
                return;
            }
        }
        // The task outlives this call and the caller's string, so it needs its own hold on the
        // text.
        auto owned = std::make_shared<std::string>(std::move(raw));
        // A short message lives in the string's own buffer, which a move copies
        // and leaves behind: wipe what stays in the caller's string.
        util::wipe(raw);
        m_app.runtime().spawn([this, view, owned, reply = std::move(reply)]() mutable {
            read_and_dispatch(view, *owned, std::move(reply));
        });
        return;
    }
    read_and_dispatch(view, raw, std::move(reply));
}

void Dispatcher::read_and_dispatch(const ViewInfo& view, std::string& raw, std::function<void(std::string)> reply) {
    auto read = read_message(view.label, raw);
    // A string here is a finished reply, so it goes out directly without a Resolver.
    if (auto* refusal = std::get_if<std::string>(&read)) {
        reply(std::move(*refusal));
        return;
    }
    CallMessage& call = std::get<CallMessage>(read);
    // Takes the id and the reply function with it, as the answer may come long after this function
    // has returned. The strings in the value are wiped once the reply text has been built, since a
    // result can carry secrets.
    Resolver resolver([id = std::move(call.id), reply = std::move(reply)](bool ok, Json value) {
        std::string text = reply_text(id, ok, value);
        wipe_strings(value);
        reply(std::move(text));
    });
    dispatch(view, std::move(call.command), std::move(call.arguments), std::move(resolver), std::move(call.duplicates));
}

// Checks the permission first, before the kind of command is even looked at, so a refused call
// reaches no handler. Plugin commands are then recognised by their prefix, and everything else
// goes to invoke_handler.
void Dispatcher::dispatch(const ViewInfo& view, std::string command, Json arguments, Resolver resolver,
                          std::map<std::string, std::string, std::less<>> duplicates) {
    const permissions::Caller caller{view.label, view.window_label, is_local(view.url), view.url};
    permissions::CheckResult check = permission_list().check(command, caller);
    if (!check.allowed()) {
        // Arguments can carry secrets, and a refused call has no handler that would take care of
        // them.
        wipe_strings(arguments);
        resolver.reject(Json(permissions::refusal_text(command)));
        return;
    }

    if (std::string_view(command).substr(0, PLUGIN_PREFIX.size()) == PLUGIN_PREFIX) {
        if (!m_app.on_main_thread()) {
            // Plugin handlers run on the main thread; a message read on a worker goes back there.
            auto pending = std::make_shared<Resolver>(std::move(resolver));
            // Enters dispatch again from the top, so the permission check is repeated there; being
            // on the main thread by then, the call does not take this branch twice.
            m_app.post_to_main([this, view, command = std::move(command), arguments = std::move(arguments), pending,
                                duplicates = std::move(duplicates)]() mutable {
                dispatch(view, std::move(command), std::move(arguments), std::move(*pending), std::move(duplicates));
            });
            return;
        }
        bool handled = false;
        // Built-in commands come first, so a handler registered under one of their keys is not
        // reached.
        run_core_plugin(command, view.label, arguments, resolver, handled);
        if (handled) return;
        PluginHandler handler;
        {
            auto& registry = plugins();
            std::shared_lock lock(registry.mutex);
            // The handler is copied so that the lock can be released before it runs. A handler
            // that registers a command would otherwise wait for a lock its own thread holds.
            if (auto it = registry.handlers.find(command); it != registry.handlers.end()) handler = it->second;
        }
        if (!handler) {
            resolver.reject(Json(not_found_text(command)));
            return;
        }
        PluginCall call{m_app, command, view.label, arguments, check, resolver};
        // An exception must not escape into the main thread's loop. The detail goes to the log,
        // while the page gets only a general text.
        try {
            handler(call);
        } catch (const std::exception& e) {
            log::error(LOG_TARGET, "[app] plugin command {} failed unexpectedly: {}", command, e.what());
            resolver.reject(Json("command " + command + " failed unexpectedly"));
        }
        return;
    }

    Invocation invocation{std::move(command), std::move(arguments), false, view.label, std::move(resolver),
                          std::move(check),   std::move(duplicates)};
    // False means that no such command exists. The local command and arguments have been moved
    // from by now, so the clean-up and the error text use the members of invocation.
    if (!invoke_handler(m_app, invocation)) {
        wipe_strings(invocation.arguments);
        invocation.resolver.reject(Json(not_found_text(invocation.command)));
    }
}

// Sets handled at the start and clears it only at the end, when no key has matched. Each return
// inside a branch therefore counts as handled, rejections included, and dispatch looks no further.
void Dispatcher::run_core_plugin(std::string_view key, std::string_view label, Json& args, Resolver& resolver,
                                 bool& handled) {
    using commands::args::Args;
    handled = true;
    const Args reader(key, args);
    auto fail = [&](commands::args::ArgError& e) { resolver.reject(Json(std::move(e.text))); };

    if (key == "plugin:event|listen") {
        auto event = reader.text("event");
        if (!event.ok()) return fail(event.error());
        if (!valid_event_name(event.value())) return resolver.reject(Json("invalid event name"));
        auto handler = reader.u64("handler");
        if (!handler.ok()) return fail(handler.error());
        {
            std::lock_guard lock(m_mutex);
            auto& by_event = m_listeners[std::string(label)];
            by_event[event.value()].insert(handler.value());
        }
        // The handler number doubles as the event id: unlisten removes the entry by this same
        // number.
        return resolver.resolve(Json(handler.value()));
    }
    if (key == "plugin:event|unlisten") {
        auto event = reader.text("event");
        if (!event.ok()) return fail(event.error());
        auto id = reader.u64("eventId");
        if (!id.ok()) return fail(id.error());
        {
            std::lock_guard lock(m_mutex);
            if (auto v = m_listeners.find(label); v != m_listeners.end()) {
                if (auto e = v->second.find(event.value()); e != v->second.end()) {
                    e->second.erase(id.value());
                    // Empty entries have to go, because has_listener and emit take the mere
                    // presence of an event key as a listener. A leftover empty set would keep
                    // events flowing to a view that no longer listens.
                    if (e->second.empty()) v->second.erase(e);
                }
                if (v->second.empty()) m_listeners.erase(v);
            }
        }
        // Resolves even if the view, event or id was not found, so unlistening twice is harmless.
        return resolver.resolve(nullptr);
    }
    if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
        std::string target;
        if (key == "plugin:event|emit_to") {
            // The target is a web-view label, given as text or as {"label": text}.
            auto it = args.is_object() ? args.find("target") : args.end();
            if (it != args.end() && it->is_string()) {
                target = it->get<std::string>();
            } else if (it != args.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string()) {
                target = (*it)["label"].get<std::string>();
            } else {
                return resolver.reject(
                    Json(commands::args::arg_error_text("target", key, "invalid type: expected a web-view label")));
            }
        }
        auto event = reader.text("event");
        if (!event.ok()) return fail(event.error());
        if (!valid_event_name(event.value())) return resolver.reject(Json("invalid event name"));
        // An event sent without a payload is delivered with null.
        Json payload = nullptr;
        if (auto it = args.find("payload"); it != args.end()) payload = *it;
        // Plain emit leaves target empty, which selects the broadcast to all views listening for
        // the event.
        if (target.empty()) {
            emit(event.value(), payload);
        } else {
            emit_to(target, event.value(), payload);
        }
        return resolver.resolve(nullptr);
    }
    if (key == "plugin:app|version" || key == "plugin:app|framework_version") return resolver.resolve(Json(VERSION));
    if (key == "plugin:app|name") return resolver.resolve(Json(PRODUCT_NAME));
    if (key == "plugin:app|identifier") return resolver.resolve(Json(IDENTIFIER));
    if (key == "plugin:app|bundle_type") return resolver.resolve(nullptr);  // not installed from a bundle
    handled = false;
}

// Sends without checking for listeners; emit and emit_to do that beforehand. The sink is copied
// under the lock and called outside it, so a sink that calls back into the dispatcher does not
// block on m_mutex. With no sink set, the event is dropped.
void Dispatcher::deliver(std::string_view label, std::string_view event, const Json& payload) {
    EventSink sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_sink;
    }
    if (!sink) return;
    Json message = Json::object();
    message["event"] = event;
    message["payload"] = payload;
    sink(label, dump(message));
}

// The check and the delivery lock separately, so a listener removed in between can still cause one
// last delivery.
void Dispatcher::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (has_listener(label, event)) deliver(label, event, payload);
}

// For payloads that are already JSON text, which saves parsing and writing them again. The caller
// must pass one complete JSON value, as it is not checked: event "tick" with payload 5 gives
// {"event":"tick","payload":5}.
void Dispatcher::deliver_text(std::string_view label, std::string_view event, std::string_view payload_json) {
    EventSink sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_sink;
    }
    if (!sink) return;
    // The same envelope as deliver(), with the payload text spliced in as it is.
    std::string text = "{\"event\":";
    // The event name goes through dump so that quotes and control characters in it are escaped.
    text.append(dump(Json(std::string(event)))).append(",\"payload\":").append(payload_json).append("}");
    sink(label, std::move(text));
}

void Dispatcher::emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    if (has_listener(label, event)) deliver_text(label, event, payload_json);
}

void Dispatcher::emit(std::string_view event, const Json& payload) {
    // Labels are collected first because deliver takes m_mutex itself; calling it inside the loop
    // would lock the mutex twice on one thread.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [label, by_event] : m_listeners) {
            if (by_event.find(event) != by_event.end()) labels.push_back(label);
        }
    }
    for (const auto& label : labels) deliver(label, event, payload);
}

// Drops all listeners of a view. Without this, a later view with the same label would receive
// events it never asked for.
void Dispatcher::forget_view(std::string_view label) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_listeners.find(label); it != m_listeners.end()) m_listeners.erase(it);
}

bool Dispatcher::has_listener(std::string_view label, std::string_view event) const {
    std::lock_guard lock(m_mutex);
    auto v = m_listeners.find(label);
    return v != m_listeners.end() && v->second.find(event) != v->second.end();
}

}  // namespace qarn_wallet_lib::ipc
