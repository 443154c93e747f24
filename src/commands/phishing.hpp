// Phishing commands: checking one address and the list status.
// Each function is one command body: it never throws, and answers its result or
// its error value through `reply`, once. Both wait for the start-up load of the
// list (at most 10 s) as a continuation: no thread is held meanwhile.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <string>

namespace qarn_wallet_lib::commands::phishing {

/// The verdict on `url` against the list in force (its JSON form); "not checked"
/// with list_unavailable when no list is in force, invalid_url when `url` does not
/// parse. Refuses: plain text "phishing check failed: ..." on an internal failure.
void phishing_check(platform::AppHandle& app, std::string url, Reply reply);
/// The list's status: {"source", "version", "generatedAt", "stale" (older than 7
/// days), "ageDays", "lastAttemptAt", "lastError", "droppedEntries"}; source "none"
/// with nulls without a list. Refuses: plain text "phishing status failed: ...".
void phishing_status(platform::AppHandle& app, Reply reply);

}  // namespace qarn_wallet_lib::commands::phishing
