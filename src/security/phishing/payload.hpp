// The JSON payload inside a verified list file, read strictly: exact field names,
// exact unsigned integers, no field twice, and at most 1,000,000 list entries
// before the reader stops allocating.
#pragma once

#include "security/phishing/list_error.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

/// The configuration a list entry (and so a hit) comes from.
enum class ListSource : std::uint8_t { Metamask = 0, Qarn = 1 };

/// "metamask" or "qarn": the text of a hit's "source" member everywhere.
[[nodiscard]] std::string_view list_source_text(ListSource source) noexcept;

/// Provenance of the entries; read and then discarded.
struct SourcePayload {
    std::string name;
    std::string licence;
    std::string url;
    std::string sha256;
};

/// The list entries of a configuration: views into the payload's text (see
/// `PayloadText`), or into whatever outlives the payload when one is built by hand.
using EntryList = std::vector<std::string_view>;

/// One configuration as written in the payload.
struct ConfigPayload {
    ListSource name = ListSource::Metamask;
    std::uint8_t tolerance = 0;
    EntryList allowlist;
    EntryList blocklist;
    EntryList blocklist_paths;
    EntryList fuzzylist;
};

/// What a parsed payload's entries point into: the inflated body itself for every
/// entry written without escapes, and one decoded copy for each entry with them.
struct PayloadText {
    std::vector<std::uint8_t> body;
    std::deque<std::string> decoded;
};

struct Payload {
    std::uint64_t format = 0;
    std::uint64_t version = 0;  //!< generation time in Unix seconds
    std::string generated_at;   //!< RFC 3339 UTC text equal to `version`
    std::vector<SourcePayload> sources;
    std::vector<ConfigPayload> configs;
    /// Keeps the entries' text alive for as long as any copy of the payload lives.
    std::shared_ptr<const PayloadText> text;
};

inline constexpr std::uint64_t PAYLOAD_MAX_ENTRIES = 1'000'000;
inline constexpr std::uint64_t PAYLOAD_MAX_ALLOWLIST = 2'000;
inline constexpr std::uint64_t PAYLOAD_MAX_FUZZYLIST = 200;
inline constexpr std::uint8_t PAYLOAD_MAX_TOLERANCE = 3;

/// Reads an inflated body. Errors, in order of precedence: BadPayload (syntax,
/// types, missing or doubled fields), UnknownFormat (format other than 1),
/// Limit "more than 1,000,000 entries" (before any other reader error),
/// BadPayload, GeneratedAtMismatch, then the other limits (tolerance first).
/// Unknown members are skipped at every level.
[[nodiscard]] ListResult<Payload> parse_list_payload(std::span<const std::uint8_t> body);
/// The same, keeping `body` itself as the text the entries point into (no copy).
[[nodiscard]] ListResult<Payload> parse_list_payload(std::vector<std::uint8_t>&& body);

/// Unix seconds of a "YYYY-MM-DDTHH:MM:SS[.f{1,9}]Z" time stamp in the proleptic
/// Gregorian calendar, or -1 when it is malformed or before 1970.
[[nodiscard]] std::int64_t parse_generated_at(std::string_view text) noexcept;

/// Days since 1970-01-01 of a civil date (negative before it); the date must be valid.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
/// Days in `month` of `year` (Gregorian leap years).
[[nodiscard]] unsigned days_in_month(std::int64_t year, unsigned month) noexcept;

}  // namespace qarn_wallet_lib::security::phishing
