// Command error records and the small checks that many command areas share.
//
// A failing command answers the page with an error record: a JSON object whose
// first member "kind" names the failure in snake_case, followed by that kind's
// few fields. Every error enumeration of the native core builds its record with
// the writers below, so the shape is the same everywhere.
#pragma once

#include "commands/command.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::commands::errors {

// ---------------------------------------------------------------------------
// Result type shared by the vault and secure-storage code.

/// The value of a successful operation that has nothing to return.
struct Unit {
    bool operator==(const Unit&) const = default;
};

/// A value or an error. Small on purpose: `ok()`, `value()`, `error()`.
template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

    [[nodiscard]] bool ok() const noexcept { return m_v.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] T& value() & { return std::get<0>(m_v); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_v); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_v)); }
    [[nodiscard]] E& error() & { return std::get<1>(m_v); }
    [[nodiscard]] const E& error() const& { return std::get<1>(m_v); }
    [[nodiscard]] E&& error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, E> m_v;
};

// ---------------------------------------------------------------------------
// Record writers. A record is built as an ordered JSON object: "kind" first,
// then the fields in the order they are written.

/// Opens a record: an object whose only member so far is "kind": `name`.
[[nodiscard]] Json error_json_kind(std::string_view name);
/// Writes one text member. Text that is not valid UTF-8 has each broken
/// sequence replaced by U+FFFD, so that the record can always be serialised.
void error_json_message(Json& record, std::string_view field, std::string_view text);
/// Write one non-negative integer member.
void put_u32_entry(Json& record, std::string_view field, std::uint32_t value);
void put_u64_entry(Json& record, std::string_view field, std::uint64_t value);
/// Closes the record and yields it.
[[nodiscard]] Json error_json_end(Json record);

/// `text` with each byte that does not begin a valid UTF-8 sequence replaced by
/// U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

/// `text` as a debug rendering shows it between double quotes: backslash and
/// double quote escaped, tab/CR/LF as \t \r \n, every other control character
/// and DEL as \u{hex}; all other bytes as they are.
[[nodiscard]] std::string debug_escape(std::string_view text);

// ---------------------------------------------------------------------------
// VaultError: the vault commands and the PIN checks.

/// One of the reasons below; only wrong_pin, locked_out, cooling_down and
/// storage carry a field.
struct VaultError {
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    struct AlreadyExists {
        bool operator==(const AlreadyExists&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    struct WrongPin {
        std::uint32_t attempts_left = 0;
        bool operator==(const WrongPin&) const = default;
    };
    struct LockedOut {
        std::uint64_t retry_in_ms = 0;
        bool operator==(const LockedOut&) const = default;
    };
    struct InvalidPin {
        bool operator==(const InvalidPin&) const = default;
    };
    struct Storage {
        std::string message;
        bool operator==(const Storage&) const = default;
    };
    struct Crypto {
        bool operator==(const Crypto&) const = default;
    };
    struct Declined {
        bool operator==(const Declined&) const = default;
    };
    struct AnsweredTooFast {
        bool operator==(const AnsweredTooFast&) const = default;
    };
    struct CoolingDown {
        std::uint64_t retry_in_ms = 0;
        bool operator==(const CoolingDown&) const = default;
    };
    struct DialogOpen {
        bool operator==(const DialogOpen&) const = default;
    };
    struct DialogTimedOut {
        bool operator==(const DialogTimedOut&) const = default;
    };
    using Reason = std::variant<NotFound, AlreadyExists, Locked, WrongPin, LockedOut, InvalidPin, Storage, Crypto,
                                Declined, AnsweredTooFast, CoolingDown, DialogOpen, DialogTimedOut>;

    Reason reason = Crypto{};

    static VaultError not_found() { return {NotFound{}}; }
    static VaultError already_exists() { return {AlreadyExists{}}; }
    static VaultError locked() { return {Locked{}}; }
    static VaultError wrong_pin(std::uint32_t attempts_left) { return {WrongPin{attempts_left}}; }
    static VaultError locked_out(std::uint64_t retry_in_ms) { return {LockedOut{retry_in_ms}}; }
    static VaultError invalid_pin() { return {InvalidPin{}}; }
    static VaultError storage(std::string message) { return {Storage{std::move(message)}}; }
    static VaultError crypto() { return {Crypto{}}; }
    static VaultError declined() { return {Declined{}}; }
    static VaultError answered_too_fast() { return {AnsweredTooFast{}}; }
    static VaultError cooling_down(std::uint64_t retry_in_ms) { return {CoolingDown{retry_in_ms}}; }
    static VaultError dialog_open() { return {DialogOpen{}}; }
    static VaultError dialog_timed_out() { return {DialogTimedOut{}}; }

    /// The snake_case kind name ("wrong_pin").
    [[nodiscard]] std::string_view kind_name() const noexcept;
    /// The text form used in log lines ("wrong pin", "storage: <message>").
    [[nodiscard]] std::string text() const;
    bool operator==(const VaultError&) const = default;
};

[[nodiscard]] Json vault_error_json(const VaultError& error);

// ---------------------------------------------------------------------------
// SecureKeyError: the credential store and the secure-key commands.

struct SecureKeyError {
    enum class Kind : std::uint8_t {
        NotFound,
        AuthFailed,
        UserCancelled,
        HardwareUnavailable,
        KeyringUnavailable,
        Keyring,
        ForbiddenSecretShape,
        VaultLocked,
        NotAllowed,
        AlreadyExists,
    };
    Kind kind = Kind::Keyring;
    std::string detail;  //!< `reason` of KeyringUnavailable, `message` of Keyring

    static SecureKeyError not_found() { return {Kind::NotFound, {}}; }
    static SecureKeyError auth_failed() { return {Kind::AuthFailed, {}}; }
    static SecureKeyError user_cancelled() { return {Kind::UserCancelled, {}}; }
    static SecureKeyError hardware_unavailable() { return {Kind::HardwareUnavailable, {}}; }
    static SecureKeyError keyring_unavailable(std::string reason) {
        return {Kind::KeyringUnavailable, std::move(reason)};
    }
    static SecureKeyError keyring(std::string message) { return {Kind::Keyring, std::move(message)}; }
    static SecureKeyError forbidden_secret_shape() { return {Kind::ForbiddenSecretShape, {}}; }
    static SecureKeyError vault_locked() { return {Kind::VaultLocked, {}}; }
    static SecureKeyError not_allowed() { return {Kind::NotAllowed, {}}; }
    static SecureKeyError already_exists() { return {Kind::AlreadyExists, {}}; }

    [[nodiscard]] std::string_view kind_name() const noexcept;
    /// "keyring: <message>", "not allowed", ...
    [[nodiscard]] std::string text() const;
    /// The form that reaches the page inside other records' messages:
    /// `NotAllowed`, `Keyring { message: "access denied" }`.
    [[nodiscard]] std::string debug_string() const;
    bool operator==(const SecureKeyError&) const = default;
};

[[nodiscard]] Json secure_key_error_json(const SecureKeyError& error);

// ---------------------------------------------------------------------------
// OnboardingError: the onboarding commands. No text form.

struct OnboardingError {
    struct InvalidWordCount {
        std::uint8_t count = 0;
        bool operator==(const InvalidWordCount&) const = default;
    };
    struct InvalidMnemonic {
        bool operator==(const InvalidMnemonic&) const = default;
    };
    struct Storage {
        std::string message;
        bool operator==(const Storage&) const = default;
    };
    struct AlreadyExists {
        bool operator==(const AlreadyExists&) const = default;
    };
    using Reason = std::variant<InvalidWordCount, InvalidMnemonic, Storage, AlreadyExists>;

    Reason reason = InvalidMnemonic{};

    static OnboardingError invalid_word_count(std::uint8_t count) { return {InvalidWordCount{count}}; }
    static OnboardingError invalid_mnemonic() { return {InvalidMnemonic{}}; }
    static OnboardingError storage(std::string message) { return {Storage{std::move(message)}}; }
    static OnboardingError already_exists() { return {AlreadyExists{}}; }

    [[nodiscard]] std::string_view kind_name() const noexcept;
    bool operator==(const OnboardingError&) const = default;
};

[[nodiscard]] Json onboarding_error_json(const OnboardingError& error);

// ---------------------------------------------------------------------------
// StorageError: the encrypted database and browser-data commands. No text form.

struct StorageError {
    enum class Kind : std::uint8_t {
        NotInitialized,
        AlreadyInitialized,
        InvalidPath,
        InvalidKeyOrCorrupt,
        Sqlite,
        Kdf,
        Migration,
        Forbidden,
    };
    Kind kind = Kind::Sqlite;
    std::string message;  //!< Sqlite, Kdf and Migration only

    static StorageError not_initialized() { return {Kind::NotInitialized, {}}; }
    static StorageError already_initialized() { return {Kind::AlreadyInitialized, {}}; }
    static StorageError invalid_path() { return {Kind::InvalidPath, {}}; }
    static StorageError invalid_key_or_corrupt() { return {Kind::InvalidKeyOrCorrupt, {}}; }
    static StorageError sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }
    static StorageError kdf(std::string message) { return {Kind::Kdf, std::move(message)}; }
    static StorageError migration(std::string message) { return {Kind::Migration, std::move(message)}; }
    static StorageError forbidden() { return {Kind::Forbidden, {}}; }

    [[nodiscard]] std::string_view kind_name() const noexcept;
    bool operator==(const StorageError&) const = default;
};

[[nodiscard]] Json storage_error_json(const StorageError& error);

// ---------------------------------------------------------------------------
// VaultCryptoError: failures of the vault's own cryptography. Never answered
// as a record of its own: the vault turns it into VaultError crypto or
// wrong_pin, sealed secrets turn its text into a SecureKeyError keyring message.

struct VaultCryptoError {
    enum class Kind : std::uint8_t { WrongPin, Malformed, Kdf, Cipher };
    Kind kind = Kind::Cipher;
    std::string detail;  //!< Kdf only

    static VaultCryptoError wrong_pin() { return {Kind::WrongPin, {}}; }
    static VaultCryptoError malformed() { return {Kind::Malformed, {}}; }
    static VaultCryptoError kdf(std::string detail) { return {Kind::Kdf, std::move(detail)}; }
    static VaultCryptoError cipher() { return {Kind::Cipher, {}}; }

    /// "wrong pin", "malformed vault data", "kdf: <detail>", "cipher failure".
    [[nodiscard]] std::string text() const;
    bool operator==(const VaultCryptoError&) const = default;
};

// ---------------------------------------------------------------------------
// Conversions.

/// A credential-store failure inside a vault operation: storage with the debug rendering.
[[nodiscard]] VaultError vault_error_from_secure_key(const SecureKeyError& error);
/// A credential-store failure inside onboarding: already_exists stays, every
/// other kind becomes storage with the debug rendering.
[[nodiscard]] OnboardingError onboarding_error_from_secure_key(const SecureKeyError& error);

// ---------------------------------------------------------------------------
// Answers of the vault commands.

/// Success without a value answers null; a VaultError answers its record.
[[nodiscard]] Outcome vault_error_response(const Result<Unit, VaultError>& result);
/// A successful count answers the count as a non-negative integer.
template <class N>
requires std::is_unsigned_v<N>
[[nodiscard]] Outcome vault_error_response(const Result<N, VaultError>& result) {
    if (result.ok()) return Outcome::ok(Json(static_cast<std::uint64_t>(result.value())));
    return Outcome::fail(vault_error_json(result.error()));
}

// ---------------------------------------------------------------------------
// Shared checks.

/// True exactly for "wallet-" followed by 1 to 33 ASCII digits.
[[nodiscard]] bool is_wallet_id(std::string_view text) noexcept;

/// Lower-case hex, two characters per byte, high nibble first.
[[nodiscard]] std::string encode_hex(std::span<const std::uint8_t> bytes);
/// Decodes an even-length text of hex digits (either case); none on an odd
/// length or any other character. An empty text gives no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);
/// As `decode_hex`, and none unless the result is exactly `length` bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_hex_exact(std::string_view text, std::size_t length);

}  // namespace qarn_wallet_lib::commands::errors
