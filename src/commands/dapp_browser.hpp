// dApp browser commands: the embedded dApp views, their page bridge and address reconciliation.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"
#include "security/dapp/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::commands::dapp_browser {

[[nodiscard]] Outcome dapp_open_embedded(platform::AppHandle& app, std::string label, std::string url, std::string injected_script,
                                         double x, double y, double width, double height,
                                         std::optional<std::string> allow_phishing_host);
[[nodiscard]] Outcome dapp_close_embedded(platform::AppHandle& app, std::string label);
[[nodiscard]] Outcome dapp_resize_embedded(platform::AppHandle& app, std::string label, double x, double y, double width, double height);
[[nodiscard]] Outcome dapp_set_embedded_visible(platform::AppHandle& app, std::string label, bool visible, double x, double y,
                                                double width, double height);
[[nodiscard]] Outcome dapp_reload_embedded(platform::AppHandle& app, std::string label);
[[nodiscard]] Outcome dapp_navigate_embedded(platform::AppHandle& app, std::string label, std::string url,
                                             std::optional<std::string> allow_phishing_host);
[[nodiscard]] Outcome dapp_back_embedded(platform::AppHandle& app, std::string label);
[[nodiscard]] Outcome dapp_forward_embedded(platform::AppHandle& app, std::string label);
[[nodiscard]] Outcome dapp_post_message(platform::AppHandle& app, std::string label, std::uint64_t generation, std::string message_json);
/// `caller_label` is the calling web view. The page's budgets are not charged here:
/// every message was charged on its raw size by `admit_bridge_message` before it
/// was read.
[[nodiscard]] Outcome dapp_bridge_post(platform::AppHandle& app, std::string_view caller_label, std::string message);

/// The first look at a raw bridge message of `raw_size` bytes from the web view
/// `caller_label`, before any of it is read; cheap enough for the interface thread.
/// For an open dApp view: a message over `raw_cap` is refused as payload_too_large
/// (counted in the refusal window); otherwise it takes one message token and one
/// byte token per raw byte from the page's budgets, whatever the message turns out
/// to be, so refused messages spend the budget as accepted ones do; an exhausted
/// budget answers rate_limited (not counted). Answers the refusal's error record,
/// or none to let the message be read (callers that are not open dApp views are
/// answered later by the command itself).
[[nodiscard]] std::optional<Json> admit_bridge_message(platform::AppHandle& app, std::string_view caller_label,
                                                       std::size_t raw_size, std::size_t raw_cap);
/// Hands the document token to the page in `label` through the origin-guarded
/// script; a failure to start the script is logged, never answered.
void deliver_doc_token(platform::AppHandle& app, std::string_view label, std::string_view origin,
                       std::string_view token_hex);

/// Logs a refused bridge message at debug level with the refusal's debug form and
/// counts it in the page's 60-second refusal window; the 51st refusal of a window
/// warns once. Answers the refusal unchanged.
DappError count_refusal(platform::AppHandle& app, std::string_view label, std::chrono::steady_clock::time_point now,
                        DappError refusal);

/// Synchronous: runs on the main thread.
[[nodiscard]] Outcome dapp_reconcile(platform::AppHandle& app, std::string label);

/// Called by the phishing refresh after a new list is in force: hands the re-check
/// of the open pages to the main thread and returns.
void on_list_updated(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::dapp_browser
