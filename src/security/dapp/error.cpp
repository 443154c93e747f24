#include "security/dapp/error.hpp"

#include "commands/errors.hpp"
#include "security/phishing/payload.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

namespace qarn_wallet_lib::security::dapp::error {
namespace {

namespace errors = commands::errors;

std::string_view hit_debug(phishing::MatchKind k) {
    switch (k) {
        case phishing::MatchKind::Blocklist: return "Blocklist";
        case phishing::MatchKind::Path: return "Path";
        case phishing::MatchKind::Fuzzy: return "Fuzzy";
    }
    return "Blocklist";
}

std::string_view source_debug(phishing::ListSource s) { return s == phishing::ListSource::Qarn ? "Qarn" : "Metamask"; }

}  // namespace

bool is_control_or_format(char32_t c) noexcept {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;  // Cc
    if (c < 0xAD) return false;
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
        const std::size_t start = i;
        const char32_t c = util::next_utf8_scalar(s, i);
        switch (c) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (is_control_or_format(c) || c == 0x2028 || c == 0x2029)
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(s, start, i - start);
        }
    }
    out.push_back('"');
    return out;
}

std::string_view DappError::kind_name() const noexcept {
    switch (kind) {
        case Kind::InvalidUrl: return "invalid_url";
        case Kind::SchemeNotAllowed: return "scheme_not_allowed";
        case Kind::InvalidLabel: return "invalid_label";
        case Kind::AlreadyOpen: return "already_open";
        case Kind::NotFound: return "not_found";
        case Kind::PayloadTooLarge: return "payload_too_large";
        case Kind::Framework: return "framework";
        case Kind::NotADappWebview: return "not_a_dapp_webview";
        case Kind::InvalidMessage: return "invalid_message";
        case Kind::NotCommitted: return "not_committed";
        case Kind::StaleDocument: return "stale_document";
        case Kind::RateLimited: return "rate_limited";
        case Kind::StaleGeneration: return "stale_generation";
        case Kind::PhishingBlocked: return "phishing_blocked";
        case Kind::PhishingUnavailable: return "phishing_unavailable";
    }
    return "framework";
}

std::string DappError::text_form() const {
    switch (kind) {
        case Kind::InvalidUrl: return "invalid url: " + text;
        case Kind::SchemeNotAllowed: return "scheme not allowed: only https is permitted";
        case Kind::InvalidLabel: return "invalid dApp webview label: " + text;
        case Kind::AlreadyOpen: return "dApp label already used: " + text;
        case Kind::NotFound: return "webview not found: " + text;
        case Kind::PayloadTooLarge: return fmt::format("payload too large: {} bytes (max {})", first, second);
        case Kind::Framework: return "framework: " + text;
        case Kind::NotADappWebview: return "not a dApp webview";
        case Kind::InvalidMessage: return "invalid message: " + text;
        case Kind::NotCommitted: return "the page has no committed document";
        case Kind::StaleDocument: return "the message is not from the current document";
        case Kind::RateLimited: return "too many messages from this page";
        case Kind::StaleGeneration: return fmt::format("the page changed: generation {}, not {}", first, second);
        case Kind::PhishingBlocked: return "blocked by the phishing list: " + hit.host;
        case Kind::PhishingUnavailable: return "phishing protection is not available";
    }
    return "framework: " + text;
}

std::string DappError::debug_form() const {
    switch (kind) {
        case Kind::InvalidUrl: return "InvalidUrl { reason: " + debug_quote(text) + " }";
        case Kind::SchemeNotAllowed: return "SchemeNotAllowed";
        case Kind::InvalidLabel: return "InvalidLabel { label: " + debug_quote(text) + " }";
        case Kind::AlreadyOpen: return "AlreadyOpen { label: " + debug_quote(text) + " }";
        case Kind::NotFound: return "NotFound { label: " + debug_quote(text) + " }";
        case Kind::PayloadTooLarge: return fmt::format("PayloadTooLarge {{ size: {}, max: {} }}", first, second);
        case Kind::Framework: return "Framework { message: " + debug_quote(text) + " }";
        case Kind::NotADappWebview: return "NotADappWebview";
        case Kind::InvalidMessage: return "InvalidMessage { reason: " + debug_quote(text) + " }";
        case Kind::NotCommitted: return "NotCommitted";
        case Kind::StaleDocument: return "StaleDocument";
        case Kind::RateLimited: return "RateLimited";
        case Kind::StaleGeneration: return fmt::format("StaleGeneration {{ current: {}, given: {} }}", first, second);
        case Kind::PhishingBlocked:
            return "PhishingBlocked { host: " + debug_quote(hit.host) + ", hit: " + std::string(hit_debug(hit.kind)) +
                   ", matched: " + debug_quote(hit.matched) + ", list: " + std::string(source_debug(hit.source)) +
                   " }";
        case Kind::PhishingUnavailable: return "PhishingUnavailable";
    }
    return "Framework";
}

commands::Json dapp_error_json(const DappError& e) {
    using K = DappError::Kind;
    commands::Json r = errors::error_json_kind(e.kind_name());
    switch (e.kind) {
        case K::InvalidUrl:
        case K::InvalidMessage: errors::error_json_message(r, "reason", e.text); break;
        case K::InvalidLabel:
        case K::AlreadyOpen:
        case K::NotFound: errors::error_json_message(r, "label", e.text); break;
        case K::Framework: errors::error_json_message(r, "message", e.text); break;
        case K::PayloadTooLarge:
            errors::put_u64_entry(r, "size", e.first);
            errors::put_u64_entry(r, "max", e.second);
            break;
        case K::StaleGeneration:
            errors::put_u64_entry(r, "current", e.first);
            errors::put_u64_entry(r, "given", e.second);
            break;
        case K::PhishingBlocked:
            errors::error_json_message(r, "host", e.hit.host);
            errors::error_json_message(r, "hit", phishing::match_kind_text(e.hit.kind));
            errors::error_json_message(r, "matched", e.hit.matched);
            errors::error_json_message(r, "source", phishing::list_source_text(e.hit.source));
            break;
        default: break;
    }
    return errors::error_json_end(std::move(r));
}

commands::Outcome dapp_fail(const DappError& e) { return commands::Outcome::fail(dapp_error_json(e)); }

}  // namespace qarn_wallet_lib::security::dapp::error
