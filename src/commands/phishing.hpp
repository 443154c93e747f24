// Phishing commands: checking one address and the list status.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <string>

namespace qarn_wallet_lib::commands::phishing {

[[nodiscard]] Outcome phishing_check(platform::AppHandle& app, std::string url);
[[nodiscard]] Outcome phishing_status(platform::AppHandle& app);

}  // namespace qarn_wallet_lib::commands::phishing
