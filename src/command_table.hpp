// The command table: finds an application command by name, takes its arguments
// from the call and runs its body, inline (the four synchronous commands) or as a
// task on the asynchronous runtime (every other command; the database's get, set,
// remove and key listing one at a time in arrival order), and answers the call
// once with the body's result or error value.
//
// Each entry also declares who may call it (`command_grants`); the permission
// list is built from those declarations. Calls reach the table only after that
// list let them through; the table itself checks nothing about its caller (two
// bodies compare the caller's label themselves).
#pragma once

#include "commands/command.hpp"
#include "permissions.hpp"
#include "platform/app.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace qarn_wallet_lib {

/// The one-shot answer channel back to the calling page. `resolve` settles the
/// page's promise with a value, `reject` with an error value; only the first
/// answer is delivered, later ones are ignored. Move-only.
class Resolver {
public:
    using Fn = std::function<void(bool ok, commands::Json value)>;
    Resolver() = default;
    explicit Resolver(Fn fn) : m_fn(std::move(fn)) {}
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&&) noexcept = default;
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    void resolve(commands::Json value) { answer(true, std::move(value)); }
    void reject(commands::Json error) { answer(false, std::move(error)); }
    /// Resolves with a successful outcome's value, rejects with a failed one's error value.
    void answer(commands::Outcome outcome);
    [[nodiscard]] bool answered() const noexcept { return !m_fn; }

private:
    void answer(bool ok, commands::Json value);
    Fn m_fn;
};

/// What the bridge hands to the table for one call.
struct Invocation {
    std::string command;                  ///< the name as the page passed it, compared byte for byte
    commands::Json arguments;             ///< the arguments object (camelCase keys)
    bool bytes_payload = false;           ///< the call carried a raw byte body instead of JSON
    std::string webview_label;            ///< the calling web view, as the platform layer knows it
    Resolver resolver;                    ///< answers the page once
    permissions::CheckResult permission;  ///< the grants the permission list matched; no command reads them
    /// Fields the message gave twice inside an argument's value: argument key -> field name.
    std::map<std::string, std::string, std::less<>> duplicates;
};

enum class CommandMode { Sync, Async };

/// Whether `name` is one of the table's commands, and its mode.
[[nodiscard]] std::optional<CommandMode> command_mode(std::string_view name) noexcept;

/// The table's command names (59: the 57 commands and the two anti-tamper probes).
[[nodiscard]] std::span<const std::string_view> command_names() noexcept;

/// The grant of every application command, for the permission list: one per
/// table entry (every name for the main view, `dapp_bridge_post` for the dApp
/// views), then the four names the list grants the main view without an entry
/// (`dev_log_append`, `e2e_append_trail`, `e2e_ping`, `e2e_read_next_route`).
[[nodiscard]] std::span<const permissions::GrantedCommand> command_grants() noexcept;

/// Runs one call.
///
/// Returns true when the name is in the table: the table then owns the invocation
/// (it was moved from) and answers it exactly once, on this thread before
/// returning for a synchronous command, or later from a runtime task. Returns
/// false for an unknown name, without touching the invocation; the caller answers
/// "Command <name> not found" (see `not_found_text`).
///
/// Called on the main thread. Argument reading happens inside the task.
bool invoke_handler(platform::AppHandle& app, Invocation& invocation);

/// "Command <name> not found".
[[nodiscard]] std::string not_found_text(std::string_view name);

}  // namespace qarn_wallet_lib
