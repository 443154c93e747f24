// Onboarding commands: generating or importing a wallet's recovery phrase.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "util/secure.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qarn_wallet_lib::commands::onboarding {

[[nodiscard]] Outcome onboarding_generate_mnemonic(platform::AppHandle& app, std::uint8_t word_count, std::string wallet_id);
[[nodiscard]] Outcome onboarding_import_mnemonic(platform::AppHandle& app, std::vector<util::SecretString> words, std::string wallet_id);

}  // namespace qarn_wallet_lib::commands::onboarding
