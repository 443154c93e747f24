// What a dApp view may show: the per-host phishing bypasses that the user can
// grant, the navigation policy asked before every main-frame navigation, the
// commit of each new document (a new generation, a new document token for an
// https origin, or a refusal that sends the view to about:blank), and the
// re-check of the open pages when a new phishing list comes into force.
//
// The handlers run on the main thread; the registry lock is held only for a few
// field reads and writes, never across the matcher, an event or a host call.
#pragma once

#include "security/dapp/session.hpp"
#include "net/url.hpp"
#include "platform/app.hpp"
#include "platform/webview_host.hpp"
#include "security/phishing/matcher.hpp"
#include "security/phishing/state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::security::dapp::policy {

using dapp::session::DappSession;
using dapp::session::DappSessions;
using dapp::session::Instant;
using dapp::session::PhishingBypass;
using dapp::session::SessionSnapshot;
namespace phishing = security::phishing;

inline constexpr std::chrono::seconds PROVISIONAL_FRESH{30};
inline constexpr std::chrono::seconds BLOCKED_EVENT_GAP{2};

/// The judgement of one page address against the list in force.
struct PageJudgement {
    phishing::MatchOutcome outcome;
    bool list_present = false;
    std::uint64_t list_version = 0;  //!< meaningful when `list_present`
};
[[nodiscard]] PageJudgement judge_page_url(const phishing::PhishingState& state, const net::url::Url& url);

/// A stored bypass covers a hit on its host when it is view_only, or when the hit is fuzzy.
[[nodiscard]] bool bypass_covers(const PhishingBypass& bypass, const phishing::PhishingHit& hit) noexcept;

struct BypassNotBlocked {
    bool was_hit = false;  //!< a hit that the existing bypass covers
};
struct BypassGranted {
    std::string host;
    PhishingBypass bypass;
    phishing::MatchKind kind = phishing::MatchKind::Blocklist;
};
struct BypassBlocked {
    phishing::PhishingHit hit;
};
struct BypassListUnavailable {};
struct BypassCannotJudge {};
using BypassDecision =
    std::variant<BypassNotBlocked, BypassGranted, BypassBlocked, BypassListUnavailable, BypassCannotJudge>;

/// The decision for an address the user asked to open or navigate to, with the
/// host the user asked to bypass (compared byte for byte with the hit's host).
[[nodiscard]] BypassDecision decide_bypass(const net::url::Url& url, const phishing::MatchOutcome& outcome,
                                           const std::optional<std::string>& requested_host,
                                           const std::optional<PhishingBypass>& existing);

/// warn "[phishing] bypass label=… host=… kind=… matched=… scope=… list=v…".
void log_bypass(std::string_view label, std::string_view host, phishing::MatchKind kind, std::string_view matched,
                dapp::session::BypassScope scope, std::uint64_t list_version);

/// Whether a provisional address is set and younger than 30 s (or the clock went
/// back); an older one is dropped. Called with the registry lock held.
[[nodiscard]] bool pending_fresh(DappSession& session, Instant now);

/// The refusal of a document: new generation, no token, provisional about:blank.
/// None when the label has no session.
[[nodiscard]] std::optional<SessionSnapshot> record_refused_commit(DappSessions& registry, std::string_view label,
                                                                   std::string_view display_text, Instant now);

/// Navigates the view to about:blank; a failure is logged.
void send_to_blank(platform::AppHandle& app, std::string_view label);

/// Judges and commits (or refuses) the document `url` of the view `label`.
void commit_navigation(platform::AppHandle& app, std::string_view label, const net::url::Url& url);

/// Allow (true) or refuse a main-frame navigation of the view `label` to `url`.
[[nodiscard]] bool dapp_navigation_policy(platform::AppHandle& app, std::string_view label, std::string_view url);

/// The page-load handler: Started is the commit of a new document.
void on_dapp_page_load(platform::AppHandle& app, std::string_view label, platform::LoadPhase phase,
                       std::string_view url);

/// The handlers a new dApp view is created with, bound to its label.
void bind_handlers(platform::AppHandle& app, platform::ChildViewSpec& spec);

/// Judges every open https page against the list now in force; main thread.
void recheck_open_pages(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::security::dapp::policy
