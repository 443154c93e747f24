/*
 * Turns typed error values into short names, readable text and JSON records, and holds the
 * wallet-id and hex helpers. Each record function takes the name from kind_name(), opens the
 * record with it, adds a field if that kind has one, and passes the record through error_json_end
 * by move. Text fields pass through to_valid_utf8 on the way in, so foreign bytes are repaired at
 * one point. Credential-store failures cross into vault or onboarding errors through
 * debug_string(), whose output then becomes an ordinary storage message. The functions share no
 * mutable state, so the only order that matters is opening a record before adding its fields.
 */
#include "commands/errors.hpp"

#include "util/unicode_text.hpp"

#include <fmt/format.h>

namespace qarn_wallet_lib::commands::errors {

// ---------------------------------------------------------------------------
// Writers

std::string to_valid_utf8(std::string_view s) {
    // One U+FFFD for every byte that does not begin a valid sequence.
    std::string out;
    // This is a starting size, not a limit: a broken byte grows from one byte to the three of
    // U+FFFD, so "a", 0xFF, "b" goes from 3 bytes to 5.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const util::Utf8Sequence seq = util::read_utf8_sequence(s, i);
        if (seq.valid) {
            out.append(s.substr(i, seq.length));
            i += seq.length;
        } else {
            out += util::UTF8_REPLACEMENT;
            // Stepping a single byte retries the next one as a possible start, so valid text right
            // after a broken byte is kept.
            ++i;
        }
    }
    return out;
}

std::string debug_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the "below 0x20"
        // test; the cast keeps UTF-8 bytes out of the escape branch.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(ch);
        }
    }
    return out;
}

Json error_json_kind(std::string_view name) {
    Json record = Json::object();
    record["kind"] = std::string(name);
    return record;
}

// Only the text is repaired; the field name is stored as given, and the callers here pass
// literals. Writing a field that is already there replaces its value.
void error_json_message(Json& record, std::string_view field, std::string_view text) {
    record[std::string(field)] = to_valid_utf8(text);
}

void put_u32_entry(Json& record, std::string_view field, std::uint32_t value) {
    // Widened so that both integer writers store the same unsigned 64-bit number type.
    record[std::string(field)] = static_cast<std::uint64_t>(value);
}

void put_u64_entry(Json& record, std::string_view field, std::uint64_t value) { record[std::string(field)] = value; }

// Adds nothing to the record. It takes it by value, so callers move theirs in and it is moved out
// again without a copy.
Json error_json_end(Json record) { return record; }

// ---------------------------------------------------------------------------
// VaultError

namespace {

/// The kind name and text form of each vault reason.
struct VaultNames {
    using E = VaultError;
    std::string_view kind(const E::NotFound&) const { return "not_found"; }
    std::string_view kind(const E::AlreadyExists&) const { return "already_exists"; }
    std::string_view kind(const E::Locked&) const { return "locked"; }
    std::string_view kind(const E::WrongPin&) const { return "wrong_pin"; }
    std::string_view kind(const E::LockedOut&) const { return "locked_out"; }
    std::string_view kind(const E::InvalidPin&) const { return "invalid_pin"; }
    std::string_view kind(const E::Storage&) const { return "storage"; }
    std::string_view kind(const E::Crypto&) const { return "crypto"; }
    std::string_view kind(const E::Declined&) const { return "declined"; }
    std::string_view kind(const E::AnsweredTooFast&) const { return "answered_too_fast"; }
    std::string_view kind(const E::CoolingDown&) const { return "cooling_down"; }
    std::string_view kind(const E::DialogOpen&) const { return "dialog_open"; }
    std::string_view kind(const E::DialogTimedOut&) const { return "dialog_timed_out"; }

    std::string text(const E::NotFound&) const { return "vault not found"; }
    std::string text(const E::AlreadyExists&) const { return "vault already exists"; }
    std::string text(const E::Locked&) const { return "vault locked"; }
    std::string text(const E::WrongPin&) const { return "wrong pin"; }
    std::string text(const E::LockedOut&) const { return "locked out"; }
    std::string text(const E::InvalidPin&) const { return "invalid pin"; }
    std::string text(const E::Storage& r) const { return fmt::format("storage: {}", r.message); }
    std::string text(const E::Crypto&) const { return "crypto failure"; }
    std::string text(const E::Declined&) const { return "declined"; }
    std::string text(const E::AnsweredTooFast&) const { return "answered too fast"; }
    std::string text(const E::CoolingDown&) const { return "cooling down"; }
    std::string text(const E::DialogOpen&) const { return "dialog open"; }
    std::string text(const E::DialogTimedOut&) const { return "dialog timed out"; }
};

}  // namespace

// Overload resolution picks the name for the alternative held, so a new reason without its own
// kind() overload fails to compile here. The names are string literals, so the returned view stays
// valid after the error is gone.
std::string_view VaultError::kind_name() const noexcept {
    return std::visit([](const auto& r) { return VaultNames{}.kind(r); }, reason);
}

// Of the payloads, only the storage message appears in this form; attempts left and retry times
// are found in the JSON record alone.
std::string VaultError::text() const {
    return std::visit([](const auto& r) { return VaultNames{}.text(r); }, reason);
}

// The variant holds one reason, so at most one branch adds a field: wrong_pin with 2 attempts left
// gives kind "wrong_pin" and attempts_left 2. Reasons without a payload leave the record with
// "kind" alone.
Json vault_error_json(const VaultError& e) {
    Json r = error_json_kind(e.kind_name());
    if (const auto* wrong = std::get_if<VaultError::WrongPin>(&e.reason)) {
        put_u32_entry(r, "attempts_left", wrong->attempts_left);
    } else if (const auto* out = std::get_if<VaultError::LockedOut>(&e.reason)) {
        put_u64_entry(r, "retry_in_ms", out->retry_in_ms);
    } else if (const auto* cooling = std::get_if<VaultError::CoolingDown>(&e.reason)) {
        // Uses the same member name as locked_out, so a reader of the record tells the two waits
        // apart by "kind".
        put_u64_entry(r, "retry_in_ms", cooling->retry_in_ms);
    } else if (const auto* storage = std::get_if<VaultError::Storage>(&e.reason)) {
        error_json_message(r, "message", storage->message);
    }
    return error_json_end(std::move(r));
}

// ---------------------------------------------------------------------------
// SecureKeyError

std::string_view SecureKeyError::kind_name() const noexcept {
    switch (kind) {
        case Kind::NotFound: return "not_found";
        case Kind::AuthFailed: return "auth_failed";
        case Kind::UserCancelled: return "user_cancelled";
        case Kind::HardwareUnavailable: return "hardware_unavailable";
        case Kind::KeyringUnavailable: return "keyring_unavailable";
        case Kind::Keyring: return "keyring";
        case Kind::ForbiddenSecretShape: return "forbidden_secret_shape";
        case Kind::VaultLocked: return "vault_locked";
        case Kind::NotAllowed: return "not_allowed";
        case Kind::AlreadyExists: return "already_exists";
    }
    // Reached only by a value outside the enumerators; it falls back to the name of the default
    // kind.
    return "keyring";
}

std::string SecureKeyError::text() const {
    switch (kind) {
        case Kind::NotFound: return "not found";
        case Kind::AuthFailed: return "authentication failed";
        case Kind::UserCancelled: return "user cancelled";
        case Kind::HardwareUnavailable: return "hardware unavailable";
        case Kind::KeyringUnavailable: return fmt::format("keyring unavailable: {}", detail);
        case Kind::Keyring: return fmt::format("keyring: {}", detail);
        case Kind::ForbiddenSecretShape: return "forbidden secret shape";
        case Kind::VaultLocked: return "vault locked";
        case Kind::NotAllowed: return "not allowed";
        case Kind::AlreadyExists: return "already exists";
    }
    return "keyring";
}

namespace {

// Quotes a field the way a debug rendering shows text, so an operating-system
// message can never break the page's text.
std::string debug_quote(std::string_view raw) { return "\"" + debug_escape(to_valid_utf8(raw)) + "\""; }

}  // namespace

std::string SecureKeyError::debug_string() const {
    switch (kind) {
        case Kind::NotFound: return "NotFound";
        case Kind::AuthFailed: return "AuthFailed";
        case Kind::UserCancelled: return "UserCancelled";
        case Kind::HardwareUnavailable: return "HardwareUnavailable";
        // The detail is repaired as UTF-8 first and escaped second, so a quote inside it cannot
        // end the quoted part early: a"b is shown as "a\"b".
        case Kind::KeyringUnavailable: return "KeyringUnavailable { reason: " + debug_quote(detail) + " }";
        case Kind::Keyring: return "Keyring { message: " + debug_quote(detail) + " }";
        case Kind::ForbiddenSecretShape: return "ForbiddenSecretShape";
        case Kind::VaultLocked: return "VaultLocked";
        case Kind::NotAllowed: return "NotAllowed";
        case Kind::AlreadyExists: return "AlreadyExists";
    }
    return "Keyring";
}

// The one detail field is published under two names, "reason" for keyring_unavailable and
// "message" for keyring. For other kinds it is left out even if it is set.
Json secure_key_error_json(const SecureKeyError& e) {
    Json r = error_json_kind(e.kind_name());
    if (e.kind == SecureKeyError::Kind::KeyringUnavailable) error_json_message(r, "reason", e.detail);
    if (e.kind == SecureKeyError::Kind::Keyring) error_json_message(r, "message", e.detail);
    return error_json_end(std::move(r));
}

// ---------------------------------------------------------------------------
// OnboardingError, StorageError

std::string_view OnboardingError::kind_name() const noexcept {
    struct Name {
        std::string_view operator()(const InvalidWordCount&) const { return "invalid_word_count"; }
        std::string_view operator()(const InvalidMnemonic&) const { return "invalid_mnemonic"; }
        std::string_view operator()(const Storage&) const { return "storage"; }
        std::string_view operator()(const AlreadyExists&) const { return "already_exists"; }
    };
    // The visitor needs one overload per alternative, so adding a reason without a name stops the
    // build.
    return std::visit(Name{}, reason);
}

Json onboarding_error_json(const OnboardingError& e) {
    Json r = error_json_kind(e.kind_name());
    // The count is a std::uint8_t; passing it through the integer writer makes it a JSON number
    // rather than a character.
    if (const auto* words = std::get_if<OnboardingError::InvalidWordCount>(&e.reason))
        put_u32_entry(r, "count", words->count);
    if (const auto* storage = std::get_if<OnboardingError::Storage>(&e.reason)) {
        error_json_message(r, "message", storage->message);
    }
    return error_json_end(std::move(r));
}

std::string_view StorageError::kind_name() const noexcept {
    switch (kind) {
        case Kind::NotInitialized: return "not_initialized";
        case Kind::AlreadyInitialized: return "already_initialized";
        case Kind::InvalidPath: return "invalid_path";
        case Kind::InvalidKeyOrCorrupt: return "invalid_key_or_corrupt";
        case Kind::Sqlite: return "sqlite";
        case Kind::Kdf: return "kdf";
        case Kind::Migration: return "migration";
        case Kind::Forbidden: return "forbidden";
    }
    return "sqlite";
}

Json storage_error_json(const StorageError& e) {
    Json r = error_json_kind(e.kind_name());
    switch (e.kind) {
        case StorageError::Kind::Sqlite:
        case StorageError::Kind::Kdf:
        case StorageError::Kind::Migration: error_json_message(r, "message", e.message); break;
        // The remaining kinds answer with "kind" alone, even if a message was set.
        default: break;
    }
    return error_json_end(std::move(r));
}

// ---------------------------------------------------------------------------
// VaultCryptoError

std::string VaultCryptoError::text() const {
    switch (kind) {
        case Kind::WrongPin: return "wrong pin";
        case Kind::Malformed: return "malformed vault data";
        // Only this kind shows its detail; the others give a fixed text.
        case Kind::Kdf: return fmt::format("kdf: {}", detail);
        case Kind::Cipher: return "cipher failure";
    }
    return "cipher failure";
}

// ---------------------------------------------------------------------------
// Conversions and answers

VaultError vault_error_from_secure_key(const SecureKeyError& e) { return VaultError::storage(e.debug_string()); }

OnboardingError onboarding_error_from_secure_key(const SecureKeyError& e) {
    // Tested before the general case so that the page still sees the kind "already_exists" instead
    // of a storage message it would have to read.
    if (e.kind == SecureKeyError::Kind::AlreadyExists) return OnboardingError::already_exists();
    return OnboardingError::storage(e.debug_string());
}

Outcome vault_error_response(const Result<Unit, VaultError>& result) {
    if (result.ok()) return Outcome::ok(nullptr);
    // error() may be read only after ok() was false; on a success std::get would throw.
    return Outcome::fail(vault_error_json(result.error()));
}

// ---------------------------------------------------------------------------
// Shared checks

bool is_wallet_id(std::string_view text) noexcept {
    constexpr std::string_view prefix = "wallet-";
    // The prefix has 7 characters, so the accepted sizes run from 8 to 40. This refuses a bare
    // "wallet-" before the digits are looked at, since the loop alone would accept it.
    if (text.size() < prefix.size() + 1 || text.size() > prefix.size() + 33) return false;
    if (text.substr(0, prefix.size()) != prefix) return false;
    for (const char c : text.substr(prefix.size())) {
        // The digits are checked but not converted, so 33 of them cannot overflow, and leading
        // zeros as in "wallet-007" are accepted.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The byte 0x2F gives index 2 for the first character and 15 for the second, written as
        // "2f".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

namespace {
// Gives 0 to 15 for a hex digit, or -1, which no digit yields and which decode_hex tests for.
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    // Must come first: with an even length, the index 2 * i + 1 below stays inside the text.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        // Checked before the nibbles are combined, since -1 would corrupt the byte. One bad
        // character drops the bytes decoded so far. For "2F" the values 2 and 15 give 47.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_hex_exact(std::string_view text, std::size_t length) {
    // A length of 16 needs 32 characters. Comparing sizes first turns away a wrong length before
    // anything is allocated; a length of 0 accepts only the empty text.
    if (text.size() != length * 2) return std::nullopt;
    return decode_hex(text);
}

}  // namespace qarn_wallet_lib::commands::errors
