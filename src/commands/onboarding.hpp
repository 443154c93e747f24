// Onboarding commands: generating or importing a wallet's recovery phrase.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include "commands/errors.hpp"
#include "util/secure.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::commands::onboarding {

/// A fresh English phrase of `word_count` words from native entropy, stored as
/// the phrase of `wallet_id` through the seed write path (`store_wallet_secret`).
/// Returns: {"wallet_id", "word_count"}.
/// Refuses: invalid_word_count {count} (not 12 or 24), already_exists (the
///   wallet holds another phrase), storage {message} (random source, vault
///   locked, not a wallet id, the store's failure).
/// Never: puts the phrase in the answer or the log.
[[nodiscard]] Outcome onboarding_generate_mnemonic(platform::AppHandle& app, std::uint8_t word_count,
                                                   std::string wallet_id);
/// Stores `words`, joined by single spaces, as the phrase of `wallet_id`.
/// Returns: {"wallet_id", "word_count"}.
/// Requires: 12, 15, 18, 21 or 24 listed English words with a valid checksum.
/// Refuses: invalid_mnemonic, already_exists, storage {message} (as above).
/// Never: keeps a copy of the words (each is wiped as it is joined).
[[nodiscard]] Outcome onboarding_import_mnemonic(platform::AppHandle& app, std::vector<util::SecretString> words,
                                                 std::string wallet_id);
/// Which of `wallet_ids` already holds the phrase of `words` (the same seed):
/// {"wallet_id": the first such id, or null}. The words must form a valid
/// phrase (else invalid_mnemonic); they and every phrase and seed read are
/// wiped before returning, and nothing is stored. Wallets whose phrase cannot
/// be read do not match.
[[nodiscard]] Outcome onboarding_find_wallet_with_phrase(platform::AppHandle& app,
                                                         std::vector<util::SecretString> words,
                                                         std::vector<std::string> wallet_ids);

/// Counts the pieces of `phrase` between runs of Unicode white space: 12, 15,
/// 18, 21 or 24 yields a copy of the wallet id and the count, any other count
/// invalid_mnemonic.
[[nodiscard]] errors::Result<std::pair<std::string, std::uint8_t>, errors::OnboardingError> check_word_count(
    std::string_view wallet_id, std::string_view phrase);

/// The words joined with one space between neighbours, in a buffer allocated
/// once at its final size (growing it would leave copies of the words in freed
/// memory). Wipes each word as it is copied.
[[nodiscard]] util::SecretString join_words(std::vector<util::SecretString>& words);

}  // namespace qarn_wallet_lib::commands::onboarding
