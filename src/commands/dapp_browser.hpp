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

/// Opens `url` in a new dApp view `label` inside the main window at the given
/// rectangle (clamped to +-8192 px, at least 1 px), with `injected_script` run at
/// each document start, after the phishing list judged the address.
/// Returns: null. A label is used once: it is spent even when the view fails.
/// Requires: https with a host and no credentials; a label "dapp-emb-<n>-<n>";
///   `allow_phishing_host` only to open a blocked host the user chose to visit.
/// Refuses: invalid_url, scheme_not_allowed, invalid_label, payload_too_large (a
///   script over 100 000 bytes), phishing_blocked, phishing_unavailable,
///   not_found "main", already_open, framework.
[[nodiscard]] Outcome dapp_open_embedded(platform::AppHandle& app, std::string label, std::string url,
                                         std::string injected_script, double x, double y, double width, double height,
                                         std::optional<std::string> allow_phishing_host);
/// Retires the label's session for good and closes its view if it is there.
/// Returns: null, also for a label with no view. Refuses: not_found "main", framework.
[[nodiscard]] Outcome dapp_close_embedded(platform::AppHandle& app, std::string label);
/// Moves the view to the clamped rectangle.
/// Returns: null. Refuses: not_found {label} (no session, or no view under "main"), framework {message}.
[[nodiscard]] Outcome dapp_resize_embedded(platform::AppHandle& app, std::string label, double x, double y,
                                           double width, double height);
/// Shows the view at the clamped rectangle, or hides it off screen.
/// Returns: null. Refuses: not_found {label} (no session, or no view under "main"), framework {message}.
[[nodiscard]] Outcome dapp_set_embedded_visible(platform::AppHandle& app, std::string label, bool visible, double x,
                                                double y, double width, double height);
/// Reloads the view's page. Returns: null. Refuses: not_found {label} (no session, or no view under "main"), framework {message}.
[[nodiscard]] Outcome dapp_reload_embedded(platform::AppHandle& app, std::string label);
/// Navigates the view to `url`, judged and checked as for dapp_open_embedded
/// (an existing bypass for its host counts); the address stays provisional until
/// the new document commits.
/// Returns: null. Refuses: invalid_url, scheme_not_allowed, not_found,
///   phishing_blocked, phishing_unavailable, framework.
[[nodiscard]] Outcome dapp_navigate_embedded(platform::AppHandle& app, std::string label, std::string url,
                                             std::optional<std::string> allow_phishing_host);
/// History back (or the page's own handler). Returns: null. Refuses: not_found {label} (no session, or no view under "main"), framework {message}.
[[nodiscard]] Outcome dapp_back_embedded(platform::AppHandle& app, std::string label);
/// History forward. Returns: null. Refuses: not_found {label} (no session, or no view under "main"), framework {message}.
[[nodiscard]] Outcome dapp_forward_embedded(platform::AppHandle& app, std::string label);
/// Hands `message_json` to the page of document `generation`, through a script that
/// runs only on the committed origin and carries the document's token.
/// Returns: null.
/// Refuses: not_found, not_committed, stale_generation {current, given} (the page
///   changed meanwhile), payload_too_large (over 100 000 bytes), framework.
/// Never: delivers to a document other than the one the caller named.
[[nodiscard]] Outcome dapp_post_message(platform::AppHandle& app, std::string label, std::uint64_t generation,
                                        std::string message_json);
/// A message from the page's bridge: the hello, or a request, page details or an
/// external link carrying the current document's token, each emitted to the main
/// window as its dapp: event. Returns: null.
/// Refuses: not_a_dapp_webview, payload_too_large, invalid_message {reason},
///   stale_document, not_committed; each counted in the page's refusal window.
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

/// Synchronous: runs on the main thread. Compares the engine's address of the view
/// with the committed one: an unreadable address demotes the address bar (a new
/// generation, no token); another origin, once no navigation is pending, commits
/// it as a new document. Returns: null, always (unknown labels included).
[[nodiscard]] Outcome dapp_reconcile(platform::AppHandle& app, std::string label);

/// Called by the phishing refresh after a new list is in force: hands the re-check
/// of the open pages to the main thread and returns.
void on_list_updated(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::dapp_browser
