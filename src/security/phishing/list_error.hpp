// The one error type of the phishing-list file and payload checks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace qarn_wallet_lib::security::phishing {

/// Why a list file or its payload was refused. `text()` is the form shown in log
/// lines and in the refresh status.
struct PhishingListError {
    enum class Kind {
        TooShort,
        BadMagic,
        BodyTooLarge,
        UnknownKey,
        BadSignature,
        Gzip,
        InflatedTooLarge,
        BadPayload,
        UnknownFormat,
        GeneratedAtMismatch,
        Limit,
    };
    PhishingListError(Kind k, std::string d = {}, std::uint64_t n = 0) : kind(k), detail(std::move(d)), number(n) {}

    Kind kind;
    std::string detail;        //!< Gzip, BadPayload and Limit: the embedded message
    std::uint64_t number = 0;  //!< UnknownFormat: the format number

    [[nodiscard]] std::string text() const;
    bool operator==(const PhishingListError&) const = default;
};

/// Either a value or the error that stopped the check.
template <class T>
using ListResult = std::variant<T, PhishingListError>;

}  // namespace qarn_wallet_lib::security::phishing
