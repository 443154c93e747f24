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
#include <variant>

namespace qarn_wallet_lib::security::dapp::error {

/// One of the reasons below, each with the fields its record carries.
struct DappError {
    struct InvalidUrl {
        std::string reason;
        bool operator==(const InvalidUrl&) const = default;
    };
    struct SchemeNotAllowed {
        bool operator==(const SchemeNotAllowed&) const = default;
    };
    struct InvalidLabel {
        std::string label;
        bool operator==(const InvalidLabel&) const = default;
    };
    struct AlreadyOpen {
        std::string label;
        bool operator==(const AlreadyOpen&) const = default;
    };
    struct NotFound {
        std::string label;
        bool operator==(const NotFound&) const = default;
    };
    struct PayloadTooLarge {
        std::uint64_t size = 0;
        std::uint64_t max = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    struct Framework {
        std::string message;
        bool operator==(const Framework&) const = default;
    };
    struct NotADappWebview {
        bool operator==(const NotADappWebview&) const = default;
    };
    struct InvalidMessage {
        std::string reason;
        bool operator==(const InvalidMessage&) const = default;
    };
    struct NotCommitted {
        bool operator==(const NotCommitted&) const = default;
    };
    struct StaleDocument {
        bool operator==(const StaleDocument&) const = default;
    };
    struct RateLimited {
        bool operator==(const RateLimited&) const = default;
    };
    struct StaleGeneration {
        std::uint64_t current = 0;
        std::uint64_t given = 0;
        bool operator==(const StaleGeneration&) const = default;
    };
    struct PhishingBlocked {
        phishing::PhishingHit hit;
        bool operator==(const PhishingBlocked&) const = default;
    };
    struct PhishingUnavailable {
        bool operator==(const PhishingUnavailable&) const = default;
    };
    using Reason = std::variant<InvalidUrl, SchemeNotAllowed, InvalidLabel, AlreadyOpen, NotFound, PayloadTooLarge,
                                Framework, NotADappWebview, InvalidMessage, NotCommitted, StaleDocument, RateLimited,
                                StaleGeneration, PhishingBlocked, PhishingUnavailable>;

    Reason reason = Framework{};

    static DappError invalid_url(std::string reason) { return {InvalidUrl{std::move(reason)}}; }
    static DappError scheme_not_allowed() { return {SchemeNotAllowed{}}; }
    static DappError invalid_label(std::string label) { return {InvalidLabel{std::move(label)}}; }
    static DappError already_open(std::string label) { return {AlreadyOpen{std::move(label)}}; }
    static DappError not_found(std::string label) { return {NotFound{std::move(label)}}; }
    static DappError payload_too_large(std::uint64_t size, std::uint64_t max) { return {PayloadTooLarge{size, max}}; }
    static DappError framework(std::string message) { return {Framework{std::move(message)}}; }
    static DappError not_a_dapp_webview() { return {NotADappWebview{}}; }
    static DappError invalid_message(std::string reason) { return {InvalidMessage{std::move(reason)}}; }
    static DappError not_committed() { return {NotCommitted{}}; }
    static DappError stale_document() { return {StaleDocument{}}; }
    static DappError rate_limited() { return {RateLimited{}}; }
    static DappError stale_generation(std::uint64_t current, std::uint64_t given) {
        return {StaleGeneration{current, given}};
    }
    static DappError phishing_blocked(phishing::PhishingHit hit) { return {PhishingBlocked{std::move(hit)}}; }
    static DappError phishing_unavailable() { return {PhishingUnavailable{}}; }

    /// The record kind ("payload_too_large").
    [[nodiscard]] std::string_view kind_name() const noexcept;
    /// The text form of log lines ("payload too large: 5 bytes (max 4)").
    [[nodiscard]] std::string text_form() const;
    /// The debug form: `RateLimited`, `InvalidMessage { reason: "refused before parsing" }`.
    [[nodiscard]] std::string debug_form() const;

    bool operator==(const DappError&) const = default;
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
