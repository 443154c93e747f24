// The navigation guard of the application's views and the download refusal.
// The main view may show only the wallet's own page: the asset scheme's origin
// ("app://localhost", any path), about:blank and blob: addresses made by that
// page. dApp views ("dapp-emb-*") are judged by their own navigation policy;
// any other label is refused everything. Log lines shorten addresses so that
// paths, queries and credentials never reach the log.
#pragma once

#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::nav_guard {

/// Allow (true) or refuse a navigation of the view `label` to `url`; a refusal
/// is logged "[nav-guard] refused navigation of webview `<label>` to <short url>".
[[nodiscard]] bool nav_guard_on_navigation(std::string_view label, std::string_view url);

/// Whether the main view may go to `url`.
[[nodiscard]] bool is_allowed_navigation(std::string_view url);

/// "scheme://host[:port]" for a URL with a host; otherwise the first 80
/// characters (Unicode scalar values) of the text, with "…" when it was longer.
[[nodiscard]] std::string short_url(std::string_view url);

/// The download handler of every view: logs a request (not a finished notice)
/// and always refuses.
enum class DownloadEvent { Requested, Finished };
void refuse_download(std::string_view label, std::string_view url, DownloadEvent event = DownloadEvent::Requested);

}  // namespace qarn_wallet_lib::security::nav_guard
