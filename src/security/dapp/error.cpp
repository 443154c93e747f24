/*
 * Turns a `DappError` into the shapes its readers need: a kind string, a plain text form, an
 * escaped debug form and a JSON error record. Each public method hands the `reason` variant to
 * `std::visit`, which picks the overload for the reason held, in `Forms` for the strings and in
 * `Members` for the record's fields. Text that came from a page passes through `debug_quote` only
 * on its way into the debug form. Nothing is stored between calls, so the functions may be called
 * in any order.
 */
#include "security/dapp/error.hpp"

#include "commands/errors.hpp"
#include "security/phishing/payload.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

namespace qarn_wallet_lib::security::dapp::error {
namespace {

namespace errors = commands::errors;

// The switch has no default, so a compiler that checks enum switches can point at a new match
// kind. The last return is reached only by a value outside the enumerators.
std::string_view hit_debug(phishing::MatchKind k) {
    switch (k) {
        case phishing::MatchKind::Blocklist: return "Blocklist";
        case phishing::MatchKind::Path: return "Path";
        case phishing::MatchKind::Fuzzy: return "Fuzzy";
    }
    return "Blocklist";
}

// A two-way test: every value other than the first takes the second name, so a new list source
// needs its own branch here.
std::string_view source_debug(phishing::ListSource s) { return s == phishing::ListSource::Qarn ? "Qarn" : "Metamask"; }

}  // namespace

// The table is written out by hand, so format characters added by a later Unicode release must be
// added here too.
bool is_control_or_format(char32_t c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
    // Quick exit for printable ASCII and the start of Latin-1: 'A' (0x41) fails the first test and
    // leaves here without walking the table.
    if (c < 0xAD) return false;
    // U+2065 is unassigned, hence the gap between the ranges ending at 0x2064 and starting at
    // 0x2066.
    return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
           (c >= 0x890 && c <= 0x891) || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
           (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

std::string debug_quote(std::string_view raw) {
    const std::string s = errors::to_valid_utf8(raw);
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        // `next_utf8_scalar` moves `i` past the character, so its first byte is remembered to copy
        // the original bytes below without encoding them again.
        const std::size_t start = i;
        const char32_t c = util::next_utf8_scalar(s, i);
        switch (c) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                // U+2028 and U+2029 are line and paragraph separators of the categories Zl and Zp,
                // which `is_control_or_format` does not cover, yet a viewer may break the line at
                // them. In the format string, {{ and }} stand for literal braces.
                if (is_control_or_format(c) || c == 0x2028 || c == 0x2029)
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(s, start, i - start);
        }
    }
    out.push_back('"');
    return out;
}

namespace {

using E = DappError;

/// The three forms of each reason: its record kind, its text form and its debug form.
struct Forms {
    // `Forms` has no catch-all overload, so a reason added to the variant does not compile until
    // it has a kind, a text and a debug form. The kinds are views of string literals, which stay
    // valid after the temporary `Forms` is gone.
    std::string_view kind(const E::InvalidUrl&) const { return "invalid_url"; }
    std::string_view kind(const E::SchemeNotAllowed&) const { return "scheme_not_allowed"; }
    std::string_view kind(const E::InvalidLabel&) const { return "invalid_label"; }
    std::string_view kind(const E::AlreadyOpen&) const { return "already_open"; }
    std::string_view kind(const E::NotFound&) const { return "not_found"; }
    std::string_view kind(const E::PayloadTooLarge&) const { return "payload_too_large"; }
    std::string_view kind(const E::Framework&) const { return "framework"; }
    std::string_view kind(const E::NotADappWebview&) const { return "not_a_dapp_webview"; }
    std::string_view kind(const E::InvalidMessage&) const { return "invalid_message"; }
    std::string_view kind(const E::NotCommitted&) const { return "not_committed"; }
    std::string_view kind(const E::StaleDocument&) const { return "stale_document"; }
    std::string_view kind(const E::RateLimited&) const { return "rate_limited"; }
    std::string_view kind(const E::StaleGeneration&) const { return "stale_generation"; }
    std::string_view kind(const E::PhishingBlocked&) const { return "phishing_blocked"; }
    std::string_view kind(const E::PhishingUnavailable&) const { return "phishing_unavailable"; }

    // Fields go into the text forms as they are; quoting and escaping belong to the debug forms.
    std::string text(const E::InvalidUrl& r) const { return "invalid url: " + r.reason; }
    std::string text(const E::SchemeNotAllowed&) const { return "scheme not allowed: only https is permitted"; }
    std::string text(const E::InvalidLabel& r) const { return "invalid dApp webview label: " + r.label; }
    std::string text(const E::AlreadyOpen& r) const { return "dApp label already used: " + r.label; }
    std::string text(const E::NotFound& r) const { return "webview not found: " + r.label; }
    std::string text(const E::PayloadTooLarge& r) const {
        return fmt::format("payload too large: {} bytes (max {})", r.size, r.max);
    }
    std::string text(const E::Framework& r) const { return "framework: " + r.message; }
    std::string text(const E::NotADappWebview&) const { return "not a dApp webview"; }
    std::string text(const E::InvalidMessage& r) const { return "invalid message: " + r.reason; }
    std::string text(const E::NotCommitted&) const { return "the page has no committed document"; }
    std::string text(const E::StaleDocument&) const { return "the message is not from the current document"; }
    std::string text(const E::RateLimited&) const { return "too many messages from this page"; }
    // The session's generation comes first and the caller's second: current 7 and given 6 read
    // "generation 7, not 6".
    std::string text(const E::StaleGeneration& r) const {
        return fmt::format("the page changed: generation {}, not {}", r.current, r.given);
    }
    // Names the host only; the match kind, the matched entry and the list appear in the debug form
    // and the record.
    std::string text(const E::PhishingBlocked& r) const { return "blocked by the phishing list: " + r.hit.host; }
    std::string text(const E::PhishingUnavailable&) const { return "phishing protection is not available"; }

    std::string debug(const E::InvalidUrl& r) const { return "InvalidUrl { reason: " + debug_quote(r.reason) + " }"; }
    std::string debug(const E::SchemeNotAllowed&) const { return "SchemeNotAllowed"; }
    std::string debug(const E::InvalidLabel& r) const { return "InvalidLabel { label: " + debug_quote(r.label) + " }"; }
    std::string debug(const E::AlreadyOpen& r) const { return "AlreadyOpen { label: " + debug_quote(r.label) + " }"; }
    std::string debug(const E::NotFound& r) const { return "NotFound { label: " + debug_quote(r.label) + " }"; }
    // Doubled braces print as single ones: size 5 and max 4 give PayloadTooLarge { size: 5, max: 4
    // }.
    std::string debug(const E::PayloadTooLarge& r) const {
        return fmt::format("PayloadTooLarge {{ size: {}, max: {} }}", r.size, r.max);
    }
    std::string debug(const E::Framework& r) const { return "Framework { message: " + debug_quote(r.message) + " }"; }
    std::string debug(const E::NotADappWebview&) const { return "NotADappWebview"; }
    std::string debug(const E::InvalidMessage& r) const {
        return "InvalidMessage { reason: " + debug_quote(r.reason) + " }";
    }
    std::string debug(const E::NotCommitted&) const { return "NotCommitted"; }
    std::string debug(const E::StaleDocument&) const { return "StaleDocument"; }
    std::string debug(const E::RateLimited&) const { return "RateLimited"; }
    std::string debug(const E::StaleGeneration& r) const {
        return fmt::format("StaleGeneration {{ current: {}, given: {} }}", r.current, r.given);
    }
    // The hit is flattened into the reason's own braces. Enum names stand bare, while the host and
    // the matched entry are quoted; the list is called "list" here but "source" in the record.
    std::string debug(const E::PhishingBlocked& r) const {
        return "PhishingBlocked { host: " + debug_quote(r.hit.host) + ", hit: " + std::string(hit_debug(r.hit.kind)) +
               ", matched: " + debug_quote(r.hit.matched) + ", list: " + std::string(source_debug(r.hit.source)) + " }";
    }
    std::string debug(const E::PhishingUnavailable&) const { return "PhishingUnavailable"; }
};

/// The record's members after "kind", in order.
struct Members {
    // Refers to the caller's record, so the visitor appends in place and must not outlive it.
    commands::Json& r;
    void operator()(const E::InvalidUrl& e) const { errors::error_json_message(r, "reason", e.reason); }
    void operator()(const E::InvalidMessage& e) const { errors::error_json_message(r, "reason", e.reason); }
    void operator()(const E::InvalidLabel& e) const { errors::error_json_message(r, "label", e.label); }
    void operator()(const E::AlreadyOpen& e) const { errors::error_json_message(r, "label", e.label); }
    void operator()(const E::NotFound& e) const { errors::error_json_message(r, "label", e.label); }
    void operator()(const E::Framework& e) const { errors::error_json_message(r, "message", e.message); }
    void operator()(const E::PayloadTooLarge& e) const {
        errors::put_u64_entry(r, "size", e.size);
        errors::put_u64_entry(r, "max", e.max);
    }
    void operator()(const E::StaleGeneration& e) const {
        errors::put_u64_entry(r, "current", e.current);
        errors::put_u64_entry(r, "given", e.given);
    }
    // "kind" already holds the error's kind in this record, so the match kind goes under "hit";
    // the "dapp:blocked" event carries the same value under "kind".
    void operator()(const E::PhishingBlocked& e) const {
        errors::error_json_message(r, "host", e.hit.host);
        errors::error_json_message(r, "hit", phishing::match_kind_text(e.hit.kind));
        errors::error_json_message(r, "matched", e.hit.matched);
        errors::error_json_message(r, "source", phishing::list_source_text(e.hit.source));
    }
    // Takes the reasons without fields; overload resolution prefers the exact non-template
    // overloads above. A new reason with fields but no overload would also land here and compile,
    // leaving its record with "kind" alone.
    template <class Bare>
    void operator()(const Bare&) const {}
};

}  // namespace

// `std::visit` throws only when the variant is valueless, which takes an exception during an
// assignment that changes the alternative; under noexcept that would end the process.
std::string_view DappError::kind_name() const noexcept {
    return std::visit([](const auto& r) { return Forms{}.kind(r); }, reason);
}

std::string DappError::text_form() const {
    return std::visit([](const auto& r) { return Forms{}.text(r); }, reason);
}

std::string DappError::debug_form() const {
    return std::visit([](const auto& r) { return Forms{}.debug(r); }, reason);
}

// The order of the steps is the order of the record: the kind opens it, the visitor appends the
// fields, and `error_json_end` takes over the finished object.
commands::Json dapp_error_json(const DappError& e) {
    commands::Json r = errors::error_json_kind(e.kind_name());
    std::visit(Members{r}, e.reason);
    return errors::error_json_end(std::move(r));
}

commands::Outcome dapp_fail(const DappError& e) { return commands::Outcome::fail(dapp_error_json(e)); }

}  // namespace qarn_wallet_lib::security::dapp::error
