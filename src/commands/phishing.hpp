// Phishing commands: checking one address and the list status.
// Each function is one command body: it never throws, and answers its result or
// its error value through `reply`, once. Both wait for the start-up load of the
// list (at most 10 s) as a continuation: no thread is held meanwhile.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <string>

namespace qarn_wallet_lib::commands::phishing {

void phishing_check(platform::AppHandle& app, std::string url, Reply reply);
void phishing_status(platform::AppHandle& app, Reply reply);

}  // namespace qarn_wallet_lib::commands::phishing
