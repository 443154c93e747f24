// The application's folders on this platform (XDG base directories).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qarn_wallet_lib::platform::paths {

/// Reads an environment variable; injectable so the rules are tested without
/// touching the process environment.
using EnvReader = const char* (*)(const char* name);

/// "$XDG_DATA_HOME/<identifier>", or "$HOME/.local/share/<identifier>" when
/// XDG_DATA_HOME is unset, empty or relative; none without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> local_data_dir(std::string_view identifier, EnvReader env = nullptr);
/// "$XDG_CONFIG_HOME/<identifier>", or "$HOME/.config/<identifier>".
[[nodiscard]] std::optional<std::filesystem::path> roaming_data_dir(std::string_view identifier,
                                                                    EnvReader env = nullptr);
/// The local data folder's "logs" folder.
[[nodiscard]] std::optional<std::filesystem::path> log_dir(std::string_view identifier, EnvReader env = nullptr);
/// The user's Downloads folder (the desktop's setting), or "$HOME/Downloads".
[[nodiscard]] std::optional<std::filesystem::path> downloads_dir();

}  // namespace qarn_wallet_lib::platform::paths
