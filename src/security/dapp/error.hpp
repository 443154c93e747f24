// DappError: the one failure type of the dApp browser. Every dApp command and the
// page bridge answer it as a command error record; log lines carry its text form,
// the bridge's refusal line its debug form. Both text forms may carry page text,
// so the debug form escapes every control and format character: a page can never
// start a new log line or reorder the text around it.
#pragma once

#include "commands/command.hpp"
#include "security/phishing/matcher.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qarn_wallet_lib::security::dapp::error {

struct DappError {
    enum class Kind : std::uint8_t {
        InvalidUrl,
        SchemeNotAllowed,
        InvalidLabel,
        AlreadyOpen,
        NotFound,
        PayloadTooLarge,
        Framework,
        NotADappWebview,
        InvalidMessage,
        NotCommitted,
        StaleDocument,
        RateLimited,
        StaleGeneration,
        PhishingBlocked,
        PhishingUnavailable,
    };
    Kind kind = Kind::Framework;
    /// reason (InvalidUrl, InvalidMessage), label (InvalidLabel, AlreadyOpen, NotFound),
    /// message (Framework).
    std::string text;
    std::uint64_t first = 0;   //!< size (PayloadTooLarge), current (StaleGeneration)
    std::uint64_t second = 0;  //!< max (PayloadTooLarge), given (StaleGeneration)
    phishing::PhishingHit hit;  //!< PhishingBlocked

    static DappError invalid_url(std::string reason) { return with_text(Kind::InvalidUrl, std::move(reason)); }
    static DappError scheme_not_allowed() { return bare(Kind::SchemeNotAllowed); }
    static DappError invalid_label(std::string label) { return with_text(Kind::InvalidLabel, std::move(label)); }
    static DappError already_open(std::string label) { return with_text(Kind::AlreadyOpen, std::move(label)); }
    static DappError not_found(std::string label) { return with_text(Kind::NotFound, std::move(label)); }
    static DappError payload_too_large(std::uint64_t size, std::uint64_t max) {
        DappError e = bare(Kind::PayloadTooLarge);
        e.first = size;
        e.second = max;
        return e;
    }
    static DappError framework(std::string message) { return with_text(Kind::Framework, std::move(message)); }
    static DappError not_a_dapp_webview() { return bare(Kind::NotADappWebview); }
    static DappError invalid_message(std::string reason) { return with_text(Kind::InvalidMessage, std::move(reason)); }
    static DappError not_committed() { return bare(Kind::NotCommitted); }
    static DappError stale_document() { return bare(Kind::StaleDocument); }
    static DappError rate_limited() { return bare(Kind::RateLimited); }
    static DappError stale_generation(std::uint64_t current, std::uint64_t given) {
        DappError e = bare(Kind::StaleGeneration);
        e.first = current;
        e.second = given;
        return e;
    }
    static DappError phishing_blocked(phishing::PhishingHit hit) {
        DappError e = bare(Kind::PhishingBlocked);
        e.hit = std::move(hit);
        return e;
    }
    static DappError phishing_unavailable() { return bare(Kind::PhishingUnavailable); }

    /// The record kind ("payload_too_large").
    [[nodiscard]] std::string_view kind_name() const noexcept;
    /// The text form of log lines ("payload too large: 5 bytes (max 4)").
    [[nodiscard]] std::string text_form() const;
    /// The debug form: `RateLimited`, `InvalidMessage { reason: "refused before parsing" }`.
    [[nodiscard]] std::string debug_form() const;

    bool operator==(const DappError&) const = default;

private:
    static DappError bare(Kind k) {
        DappError e;
        e.kind = k;
        return e;
    }
    static DappError with_text(Kind k, std::string t) {
        DappError e = bare(k);
        e.text = std::move(t);
        return e;
    }
};

/// The command error record: "kind", then the variant's fields in order.
[[nodiscard]] commands::Json dapp_error_json(const DappError& error);
/// The failed outcome carrying that record.
[[nodiscard]] commands::Outcome dapp_fail(const DappError& error);

/// True for the code points of the Unicode categories Cc and Cf.
[[nodiscard]] bool is_control_or_format(char32_t c) noexcept;

/// `text` in double quotes for the debug form: backslash and quote escaped, tab,
/// CR and LF as \t \r \n, every other Cc or Cf code point as \u{hex}; invalid
/// UTF-8 becomes U+FFFD.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace qarn_wallet_lib::security::dapp::error

namespace qarn_wallet_lib::commands {
using security::dapp::error::DappError;
}  // namespace qarn_wallet_lib::commands
