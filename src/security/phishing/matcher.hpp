// Judging one parsed URL against a compiled list. The order of checks is fixed:
// path entries, then the allowlist, then the blocklist, then lookalikes; across
// configurations the first in list order wins.
#pragma once

#include "net/url.hpp"
#include "security/phishing/list.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::security::phishing {

enum class MatchKind : std::uint8_t { Blocklist = 0, Path = 1, Fuzzy = 2 };
/// "blocklist", "path" or "fuzzy".
[[nodiscard]] std::string_view match_kind_text(MatchKind kind) noexcept;

struct PhishingHit {
    std::string host;     //!< the URL's host text
    std::string matched;  //!< the listed name, path display or protected host that matched
    MatchKind kind = MatchKind::Blocklist;
    ListSource source = ListSource::Metamask;
    bool operator==(const PhishingHit&) const = default;
};

[[nodiscard]] PhishingHit make_hit(std::string_view host, MatchKind kind, std::string_view matched, ListSource source);

struct NotBlocked {
    bool operator==(const NotBlocked&) const = default;
};
/// A URL the list cannot judge: "not an http(s) URL", "no host" or "an empty last label".
struct Unjudgeable {
    std::string reason;
    bool operator==(const Unjudgeable&) const = default;
};
/// No list is in force.
struct ListUnavailable {
    bool operator==(const ListUnavailable&) const = default;
};
using MatchOutcome = std::variant<NotBlocked, PhishingHit, Unjudgeable, ListUnavailable>;

/// The answer of a URL check: allowed, blocked or not_checked.
struct PhishingVerdict {
    enum class Kind : std::uint8_t { Allowed, Blocked, NotChecked };
    Kind kind = Kind::NotChecked;
    std::uint64_t list_version = 0;  //!< allowed and blocked
    PhishingHit hit;                 //!< blocked
    std::string reason;              //!< not_checked

    [[nodiscard]] static PhishingVerdict not_checked(std::string reason);
    /// {"verdict", "listVersion"} / {"verdict", "host", "kind", "matched", "source",
    /// "listVersion"} / {"verdict", "reason"}, members in that order.
    [[nodiscard]] nlohmann::ordered_json to_json() const;
    bool operator==(const PhishingVerdict&) const = default;
};

/// Judges `u` against `configs`. Pure, takes no lock, never fails.
[[nodiscard]] MatchOutcome match_url(std::span<const ConfigMatcher> configs, const net::url::Url& u);
[[nodiscard]] inline MatchOutcome match_url(const PhishingList& list, const net::url::Url& u) {
    return match_url(list.configs, u);
}

/// The verdict for an outcome and the version of the list it was matched against
/// (none: every judged outcome becomes not_checked "list_unavailable").
[[nodiscard]] PhishingVerdict verdict_of(const MatchOutcome& outcome, std::optional<std::uint64_t> version);

/// Levenshtein distance of `a` and `b` if it is at most `tolerance`; none otherwise.
/// Stops as soon as a whole row exceeds the tolerance.
[[nodiscard]] std::optional<std::size_t> bounded_distance(std::u32string_view a, std::u32string_view b,
                                                          std::size_t tolerance);

}  // namespace qarn_wallet_lib::security::phishing
