// Argument readers of the command table: one reader for each argument type, and
// the three records that commands take (PermitRequest, OwnershipEntry,
// ProxyFetchRequest).
//
// A command reads its named arguments one by one, in its declared order, from the
// call's arguments object (top-level keys in camelCase); the first argument that
// cannot be read ends the command with the plain error text
//   "invalid args `<key>` for command `<command>`: <detail>"
// The detail names what was expected and the JSON type that came, never the value
// itself: arguments carry PINs, passphrases and recovery phrases.
//
// Secret readers (`secret`, `secret_texts`) move the text out of the parsed
// arguments and zero-fill what stays behind, so the only copy left in this
// process is the self-wiping one the body receives. (The copy inside the web
// engine's script heap is outside our reach.)
#pragma once

#include "commands/command.hpp"
#include "commands/http_proxy.hpp"
#include "commands/signer.hpp"
#include "commands/signing_permit.hpp"
#include "util/secure.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::commands::args {

/// An argument error: the complete text the page's call is rejected with.
struct ArgError {
    std::string text;
};

/// A value read from the arguments, or the argument error.
template <class T>
class [[nodiscard]] Read {
public:
    Read(T value) : m_v(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
    Read(ArgError error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design
    [[nodiscard]] bool ok() const noexcept { return m_v.index() == 0; }
    [[nodiscard]] T& value() & { return std::get<0>(m_v); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_v); }
    [[nodiscard]] T value() && { return std::get<0>(std::move(m_v)); }
    [[nodiscard]] T&& take() && { return std::get<0>(std::move(m_v)); }
    [[nodiscard]] ArgError& error() & { return std::get<1>(m_v); }
    [[nodiscard]] ArgError error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, ArgError> m_v;
};

/// "invalid args `<key>` for command `<command>`: <detail>".
[[nodiscard]] std::string arg_error_text(std::string_view key, std::string_view command, std::string_view detail);

/// The arguments of one call of `command`.
///
/// `arguments` is the call's arguments value; anything but an object makes every
/// required argument missing. `bytes_payload` marks a call that carried a raw
/// byte body instead of JSON arguments. The reader may modify `arguments` (it
/// moves secrets out and wipes them), so it must outlive the reader.
class Args {
public:
    Args(std::string_view command, Json& arguments, bool bytes_payload = false) noexcept
        : m_command(command), m_args(arguments), m_bytes_payload(bytes_payload) {}

    /// Fields that the message gave twice inside an argument's value (argument key ->
    /// the repeated field's name), as the message reader found them; the JSON value
    /// itself keeps only one of them. Records read strictly refuse such an argument.
    void set_duplicates(const std::map<std::string, std::string, std::less<>>* duplicates) noexcept {
        m_duplicates = duplicates;
    }

    Read<std::string> text(std::string_view key) const;
    Read<std::optional<std::string>> opt_text(std::string_view key) const;
    Read<bool> boolean(std::string_view key) const;
    Read<std::uint8_t> byte(std::string_view key) const;
    Read<std::uint32_t> u32(std::string_view key) const;
    Read<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
    Read<std::uint64_t> u64(std::string_view key) const;
    /// Any JSON number; integers are taken as floating-point values.
    Read<double> coordinate(std::string_view key) const;
    Read<std::vector<std::string>> texts(std::string_view key) const;
    /// An array of integers 0 to 255.
    Read<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    /// A text secret (pin, passphrase, phrase); the parsed copy is wiped.
    Read<util::SecretString> secret(std::string_view key) const;
    /// A list of text secrets (`words`); each parsed copy is wiped.
    Read<std::vector<util::SecretString>> secret_texts(std::string_view key) const;

    Read<signing_permit::PermitRequest> permit_request(std::string_view key) const;
    Read<std::vector<signer::OwnershipEntry>> ownership_entries(std::string_view key) const;
    Read<http_proxy::ProxyFetchRequest> proxy_fetch_request(std::string_view key) const;

private:
    /// The value under `key`, or the error for a missing key / a bytes payload.
    /// A present null is returned as the null value.
    [[nodiscard]] std::variant<Json*, ArgError> find(std::string_view key) const;
    [[nodiscard]] ArgError fail(std::string_view key, std::string_view detail) const;
    /// The field given twice inside the value of `key`, if any.
    [[nodiscard]] const std::string* duplicate_in(std::string_view key) const;
    const std::map<std::string, std::string, std::less<>>* m_duplicates = nullptr;

    std::string_view m_command;
    Json& m_args;
    bool m_bytes_payload;
};

/// Detail texts of value mismatches, shared by the readers and their tests.
/// "invalid type: <found>, expected <expected>", where <found> names the JSON type
/// ("null", "a boolean", "an integer", "a floating-point number", "a string",
/// "an array", "an object").
[[nodiscard]] std::string invalid_type(const Json& found, std::string_view expected);
/// "invalid value: <what>, expected <expected>".
[[nodiscard]] std::string invalid_value(std::string_view what, std::string_view expected);

}  // namespace qarn_wallet_lib::commands::args
