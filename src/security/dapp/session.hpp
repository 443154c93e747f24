// Managed state of the embedded dApp views: one session per open view, keyed by
// web-view label, behind one plain lock that is held only for a few field reads
// and writes (never across a web-view call, an event, JSON parsing or the
// phishing matcher). A label that has had a session is never accepted again.
#pragma once

#include "commands/dapp_wire.hpp"
#include "net/url.hpp"
#include "platform/app.hpp"
#include "security/dapp/error.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace qarn_wallet_lib::security::dapp::session {

namespace dapp_wire = commands::dapp_wire;
using error::DappError;

using Instant = std::chrono::steady_clock::time_point;
using u128 = unsigned __int128;

inline constexpr std::string_view LABEL_PREFIX = "dapp-emb-";
inline constexpr std::uint64_t MAX_GENERATION = UINT64_MAX;

enum class BypassScope : std::uint8_t { None, ViewOnly, Full };
/// "none", "view_only", "full".
[[nodiscard]] std::string_view bypass_scope_text(BypassScope scope) noexcept;

struct PhishingBypass {
    std::string matched;
    BypassScope scope = BypassScope::ViewOnly;
    bool operator==(const PhishingBypass&) const = default;
};

struct PagePhishing {
    BypassScope scope = BypassScope::None;
    std::optional<std::string> matched;
    bool operator==(const PagePhishing&) const = default;
};

enum class AddressBar : std::uint8_t { Verified, Demoted };

/// Amounts in billionths of a token; the rate in whole tokens a second (so in
/// billionths a nanosecond).
struct TokenBucket {
    u128 capacity = 0;
    u128 rate = 0;
    u128 level = 0;
    std::optional<Instant> refilled_at;
    static TokenBucket full(std::uint64_t tokens, std::uint64_t per_second) {
        TokenBucket b;
        b.capacity = static_cast<u128>(tokens) * 1'000'000'000u;
        b.rate = per_second;
        b.level = b.capacity;
        return b;
    }
};

struct Provisional {
    net::url::Url url;
    Instant set_at;
};

/// A keyed hash (SipHash with a key drawn per registry), so that page-chosen host
/// texts cannot crowd one bucket of the bypass map.
struct SeededHash {
    std::array<unsigned char, 16> key{};
    SeededHash();
    std::size_t operator()(std::string_view s) const noexcept;
};

struct DappSession {
    std::unordered_map<std::string, PhishingBypass, SeededHash> bypasses;
    std::optional<Instant> open_external_at;
    TokenBucket message_bucket = TokenBucket::full(200, 100);
    TokenBucket byte_bucket = TokenBucket::full(4'194'304, 4'194'304);
    std::optional<Instant> refusal_window_start;
    std::uint32_t refusal_count = 0;
    std::optional<Instant> blocked_event_at;
    std::uint64_t generation = 0;
    std::optional<Instant> token_delivered_at;
    bool hello_pending = false;
    std::optional<Provisional> provisional;
    std::optional<net::url::Url> committed_url;
    std::optional<std::string> committed_url_text;
    AddressBar address_bar = AddressBar::Verified;
    std::optional<dapp_wire::DocToken> doc_token;

    /// generation + 1, staying at the maximum.
    void bump_generation() noexcept {
        if (generation != MAX_GENERATION) ++generation;
    }
};

struct SessionSnapshot {
    std::optional<std::string> origin;
    std::optional<std::string> url;
    PagePhishing phishing;
    std::uint64_t generation = 0;
    AddressBar address_bar = AddressBar::Verified;
};

/// The managed state.
class DappSessions {
public:
    DappSessions() = default;
    DappSessions(const DappSessions&) = delete;
    DappSessions& operator=(const DappSessions&) = delete;

    /// Creates the session of a new label; false (and nothing changes) when the
    /// label is open or was ever retired.
    bool register_session(std::string_view label);
    /// Removes the label's session; only then the label is retired for good.
    void retire_session(std::string_view label);
    [[nodiscard]] std::optional<SessionSnapshot> snapshot_by_label(std::string_view label);
    /// The bypass for the URL's host, or none (no host, no session, no bypass).
    [[nodiscard]] std::optional<PhishingBypass> find_bypass(std::string_view label, const net::url::Url& url);
    /// Stores a bypass under `host`, replacing an earlier one; nothing without a session.
    void record_bypass(std::string_view label, const std::string& host, PhishingBypass bypass);

    /// The lock and the collections, for operations that need several fields in one hold.
    std::mutex mutex;
    std::unordered_map<std::string, DappSession, SeededHash> sessions;
    std::unordered_set<std::string, SeededHash> retired;
};

/// Refills `bucket` up to `now` and tells whether `amount` whole tokens are there;
/// takes nothing. An overflowing refill fills the bucket to its capacity.
[[nodiscard]] bool bucket_take(TokenBucket& bucket, std::uint64_t amount, Instant now) noexcept;
/// One message token and `bytes` byte tokens from the label's budgets, or nothing
/// (the byte bucket is not even refilled when the message bucket says no).
[[nodiscard]] bool take_bridge_budget(DappSessions& registry, std::string_view label, std::uint64_t bytes, Instant now);

/// The page's one external link per 2 s: granted (and stamped) only while the
/// session still shows document `generation` and the last grant is 2 s old.
[[nodiscard]] bool open_external_slot(DappSessions& registry, std::string_view label, std::uint64_t generation,
                                      Instant now);

/// The label's session; called with the lock held.
[[nodiscard]] DappSession* session_by_label(DappSessions& registry, std::string_view label);
/// A copy of what events and checks need; called with the lock held.
[[nodiscard]] SessionSnapshot session_snapshot(const DappSession& session);

/// "dapp-emb-" + 1 to 10 digits + "-" + 1 to 16 digits, as an owned copy; else none.
[[nodiscard]] std::optional<std::string> parse_dapp_label(std::string_view text);

[[nodiscard]] DappSessions& dapp_sessions(platform::AppHandle& app);

/// The label when it is a dApp label with a session; else not_found with the text as given.
[[nodiscard]] std::variant<std::string, DappError> known_dapp_label(platform::AppHandle& app, std::string_view text);

/// Whether the window "main" has a child view with this label: none when it has;
/// not_found "main" without the window (or without a host), not_found label without the view.
[[nodiscard]] std::optional<DappError> dapp_webview(platform::AppHandle& app, std::string_view label);

}  // namespace qarn_wallet_lib::security::dapp::session

namespace qarn_wallet_lib::commands {
using security::dapp::session::DappSessions;
}  // namespace qarn_wallet_lib::commands
