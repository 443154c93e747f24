// The file export: saving bytes through the native save dialog.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::commands::file_export {

/// The largest export, in bytes (8 MiB; exactly this much is allowed).
inline constexpr std::uint64_t EXPORT_MAX_BYTES = 8'388'608;

/// The error answer of `export_save_file`: one of the reasons below.
struct ExportError {
    struct BadFileName {
        bool operator==(const BadFileName&) const = default;
    };
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    struct TooLarge {
        std::uint64_t size = 0;  //!< the bytes given
        std::uint64_t max = 0;   //!< EXPORT_MAX_BYTES
        bool operator==(const TooLarge&) const = default;
    };
    struct Io {
        std::string message;  //!< the system's error text
        bool operator==(const Io&) const = default;
    };
    struct DialogOpen {
        bool operator==(const DialogOpen&) const = default;
    };
    using Reason = std::variant<BadFileName, Empty, TooLarge, Io, DialogOpen>;

    Reason reason = Io{};

    [[nodiscard]] std::string_view kind_name() const noexcept;
    bool operator==(const ExportError&) const = default;
};

/// The record: {"kind": "bad_file_name"}, {"kind": "too_large", "size", "max"},
/// {"kind": "io", "message"}, ...
[[nodiscard]] Json export_error_json(const ExportError& error);

/// True when the (already trimmed) name is 1 to 128 bytes, does not begin with ".",
/// and holds none of " * / : < > ? \ |, no control character (U+0000-U+001F,
/// U+007F-U+009F) and no bidirectional mark (U+200E, U+200F, U+202A-U+202E,
/// U+2066-U+2069).
[[nodiscard]] bool validate_export_name(std::string_view name) noexcept;

/// The save dialog's file-type filter for `name`: only when the text after its last
/// "." is 1 to 16 ASCII letters or digits; {"JSON file", "json"} for "a.Json".
struct ExportFilter {
    std::string name;       //!< the extension in upper case, then " file"
    std::string extension;  //!< the extension in lower case
};
[[nodiscard]] std::optional<ExportFilter> export_filter(std::string_view name);

/// Saves `contents` where the user chooses in the native save dialog, offered
/// `suggested_name` (trimmed) in the downloads folder.
/// Returns: the path written, or null when the dialog was dismissed.
/// Refuses: bad_file_name (see validate_export_name), empty, too_large {size, max}
///   (over EXPORT_MAX_BYTES), dialog_open (another native dialog is up), io {message}.
/// Never: writes anywhere the user did not choose, or leaves a partly written file.
[[nodiscard]] Outcome export_save_file(platform::AppHandle& app, std::string suggested_name,
                                       std::vector<std::uint8_t> contents);

}  // namespace qarn_wallet_lib::commands::file_export
