// The file export: saving bytes through the native save dialog.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qarn_wallet_lib::commands::file_export {

[[nodiscard]] Outcome export_save_file(platform::AppHandle& app, std::string suggested_name, std::vector<std::uint8_t> contents);

}  // namespace qarn_wallet_lib::commands::file_export
