// The desktop plugins behind the page's "plugin:<name>|<command>" calls: deep
// links, logging, notifications, clipboard text, operating-system facts, the
// link opener and process restart. Their rules live here, free of GTK; the
// facilities come through plugins::Desktop.
#pragma once

#include "commands/command.hpp"
#include "plugins/desktop.hpp"
#include "permissions.hpp"
#include "platform/app.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::plugins {

using commands::Json;

// ---- deep links

/// Keeps the start link (set once at start-up, from `lib::start_link`).
void set_start_link(std::optional<std::string> url);
/// `get_current`: a one-element list with the start link, or null.
[[nodiscard]] Json deep_link_current();

// ---- operating-system facts, collected once

struct OsFacts {
    std::string os_type = "linux";
    std::string platform = "linux";
    std::string family = "unix";
    std::string version;  ///< the kernel release
    std::string arch;
    std::string exe_extension;
    std::string eol = "\n";
    std::optional<std::string> locale;  ///< BCP 47, such as "en-US"
};
[[nodiscard]] const OsFacts& os_facts();
/// "en_US.UTF-8" → "en-US"; "C" and "POSIX" and empty → none.
[[nodiscard]] std::optional<std::string> bcp47_from_posix_locale(std::string_view value);

// ---- link opener

/// Whether the opener's scope admits `url`: an https address with a host
/// ("https://*/**"). Every other address (mailto:, tel:, http:, javascript:,
/// file:) is refused.
[[nodiscard]] bool opener_scope_admits(std::string_view url);
/// `open_url`: checks the scope natively on every call, then hands the address
/// to the desktop's handler. Refusal: "Not allowed to open url <url>".
[[nodiscard]] commands::Outcome open_url(Desktop& desktop, const std::string& url);
/// Whether a click on a link (primary button, neither Meta nor Alt, target
/// "_blank" or Ctrl/Shift held) goes to the opener instead of the page: its
/// address uses http:, https:, mailto: or tel:.
[[nodiscard]] bool opener_takes_link(std::string_view url);

// ---- logging from the page

/// `log`: writes the page's line at its level (1 trace, 2 debug, 3 info, 4 warn,
/// 5 error) under the target "webview", with the location when one is given.
/// An unknown level is an error.
[[nodiscard]] commands::Outcome page_log(const Json& args);

// ---- registration

/// Registers every plugin command with the command bridge, over `desktop` (which
/// must live until the process ends).
void register_plugin_commands(Desktop& desktop);
/// The grants of the commands `register_plugin_commands` registers: each for the
/// main view only; the opener's `open_url` with `permissions::HTTPS_LINK_SCOPE`.
[[nodiscard]] std::span<const permissions::GrantedCommand> plugin_grants() noexcept;

}  // namespace qarn_wallet_lib::plugins
