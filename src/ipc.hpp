// The display-free half of the page bridge: what happens to one raw message from
// a web view before and after the command table, and the event listeners that
// pages register.
//
// Road of one call (on the main thread):
//   1. the raw message is measured against the caller's size cap before anything
//      parses it;
//   2. it is parsed (with a nesting limit) into the command name and arguments;
//   3. the permission list checks the command key for the calling view, whose
//      label and URL the platform layer took from the view itself;
//   4. plugin keys ("plugin:<name>|<command>") go to their registered handler,
//      application commands to `invoke_handler`; a permitted key that neither
//      knows is answered "Command <key> not found".
// The answer goes back through the reply function exactly once.
//
// Message reading and the wire format: ipc_message.hpp.
#pragma once

#include "command_table.hpp"
#include "commands/command.hpp"
#include "ipc_message.hpp"
#include "permissions.hpp"
#include "platform/app.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::ipc {

using commands::Json;

/// The calling web view as the platform layer knows it. Never filled from the message.
struct ViewInfo {
    std::string label;                  ///< the view's label
    std::string window_label = "main";  ///< the window that holds it
    std::string url;                    ///< the view's current URL at receipt
};

/// One call of a plugin command, handed to its handler on the main thread. The
/// handler answers through `resolver` once, at once or later from any thread.
struct PluginCall {
    platform::AppHandle& app;
    std::string_view key;  ///< "plugin:<name>|<command>"
    std::string_view webview_label;
    Json& arguments;
    const permissions::CheckResult& permission;  ///< the matched grants (scope keys)
    Resolver& resolver;
};
using PluginHandler = std::function<void(PluginCall&)>;

/// Registers the handler of one plugin command key. Plugins register during start-up,
/// before the first message; registering a key twice replaces the earlier handler.
/// Registering grants nothing: the key's grant comes from `permission_list`.
void register_plugin_command(std::string key, PluginHandler handler);
/// The keys registered so far, in byte order (for tests and diagnostics).
[[nodiscard]] std::vector<std::string> registered_plugin_commands();

/// The program's permission list, built on first use from the declared grants:
/// the command table's (`command_grants`), the plugin commands this dispatcher
/// answers itself (the application facts and events), the desktop plugins'
/// (`plugins::plugin_grants`) and the updater's. Never changes afterwards.
[[nodiscard]] const permissions::PermissionList& permission_list();

/// Delivery of one event text to one web view; the platform layer runs it on the main thread.
using EventSink = std::function<void(std::string_view label, std::string event_text)>;

class Dispatcher {
public:
    /// `local_origins`: the origins whose pages count as the application's own
    /// (the asset scheme's origin; a dev server's only in development builds).
    Dispatcher(platform::AppHandle& app, std::vector<std::string> local_origins);

    /// Sets where events go. Until it is set, events are dropped.
    void set_event_sink(EventSink sink);

    /// Handles one raw message from `view`; `reply` receives the reply text once,
    /// possibly later and from another thread. The raw text is zero-filled once
    /// parsed, since it may carry a PIN or a phrase. A message from any view but
    /// "main" (a dApp page) is first charged to that page's budget on its raw size
    /// (`admit_bridge_message`), then read on a worker of the runtime; the dispatcher
    /// must outlive those tasks.
    void handle_message(const ViewInfo& view, std::string& raw, std::function<void(std::string)> reply);

    /// Whether a page URL counts as local.
    [[nodiscard]] bool is_local(std::string_view url) const noexcept;

    /// Delivers an event to `label` when that view registered a listener for it.
    void emit_to(std::string_view label, std::string_view event, const Json& payload);
    /// `emit_to` with the payload as the text of one valid JSON value, passed on unchanged.
    void emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json);
    /// Delivers an event to every view that registered a listener for it.
    void emit(std::string_view event, const Json& payload);
    /// Forgets every listener of a view (its document was replaced, or it closed).
    void forget_view(std::string_view label);
    /// Whether `label` has a listener for `event`.
    [[nodiscard]] bool has_listener(std::string_view label, std::string_view event) const;

private:
    void read_and_dispatch(const ViewInfo& view, std::string& raw, std::function<void(std::string)> reply);
    void dispatch(const ViewInfo& view, std::string command, Json arguments, Resolver resolver,
                  std::map<std::string, std::string, std::less<>> duplicates = {});
    void run_core_plugin(std::string_view key, std::string_view label, Json& args, Resolver& resolver, bool& handled);
    void deliver(std::string_view label, std::string_view event, const Json& payload);
    void deliver_text(std::string_view label, std::string_view event, std::string_view payload_json);

    platform::AppHandle& m_app;
    std::vector<std::string> m_local_origins;

    mutable std::mutex m_mutex;  //!< guards the listeners and the sink
    EventSink m_sink;
    //! label -> event -> listener ids
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> m_listeners;
};

/// Event names: non-empty, of letters, digits, "-", "/", ":" and "_".
[[nodiscard]] bool valid_event_name(std::string_view name) noexcept;

}  // namespace qarn_wallet_lib::ipc
