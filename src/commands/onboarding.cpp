// The onboarding commands: give a new wallet its recovery phrase in native
// storage, either from the words the page hands over or from fresh native
// entropy. Both store through the seed write path and answer the wallet id and
// the word count; no phrase ever reaches the log or the answer.
#include "commands/onboarding.hpp"

#include "commands/errors.hpp"
#include "commands/guarded.hpp"
#include "commands/secure_key.hpp"
#include "crypto/bip39.hpp"
#include "crypto/hd/seed.hpp"
#include "platform/log.hpp"
#include "security/vault/accounts.hpp"
#include "security/vault/text.hpp"
#include "security/vault/wallet_index.hpp"

#include <openssl/crypto.h>

#include <variant>

namespace qarn_wallet_lib::commands::onboarding {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::onboarding";
using errors::OnboardingError;
using errors::Result;

Outcome fail(const OnboardingError& e) { return Outcome::fail(errors::onboarding_error_json(e)); }

template <class F>
Outcome guarded(F&& body) {
    return run_guarded(LOG_TARGET, "onboarding", body,
                       [] { return fail(OnboardingError::storage("internal failure")); });
}

bool accepted_count(std::size_t n) noexcept { return n == 12 || n == 15 || n == 18 || n == 21 || n == 24; }

// Stores the phrase under the wallet's seed account and answers the reply.
Outcome store_and_reply(const std::string& wallet_id, util::SecretString phrase, std::uint8_t count) {
    auto stored =
        secure_key::store_wallet_secret(security::vault::accounts::seed_account(wallet_id), std::move(phrase), false);
    if (!stored.ok()) return fail(errors::onboarding_error_from_secure_key(stored.error()));
    Json reply = Json::object();
    reply["wallet_id"] = wallet_id;
    reply["word_count"] = count;
    return Outcome::ok(std::move(reply));
}

// A valid English phrase: 12 to 24 listed words (exact, case-sensitive) with a
// matching checksum. The check reads the pieces between runs of white space.
bool is_valid_phrase(const util::SecretString& phrase) {
    util::SecretString pieces;
    pieces.mut().reserve(phrase.size());
    for (const auto piece : security::vault::text::split_white_space(phrase.view())) {
        if (!pieces.empty()) pieces.mut().push_back(' ');
        pieces.mut().append(piece);
    }
    auto entropy = crypto::bip39::mnemonic_to_entropy(pieces.view());
    pieces.clear();
    return std::holds_alternative<util::SecretBytes>(entropy);
}

}  // namespace

Result<std::pair<std::string, std::uint8_t>, OnboardingError> check_word_count(std::string_view wallet_id,
                                                                               std::string_view phrase) {
    const std::size_t n = security::vault::text::split_white_space(phrase).size();
    if (!accepted_count(n)) return OnboardingError::invalid_mnemonic();
    return std::make_pair(std::string(wallet_id), static_cast<std::uint8_t>(n));
}

util::SecretString join_words(std::vector<util::SecretString>& words) {
    std::size_t joined_size = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words) joined_size += w.size();
    util::SecretString phrase;
    phrase.mut().reserve(joined_size);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) phrase.mut().push_back(' ');
        phrase.mut().append(words[i].view());
        words[i].clear();
    }
    return phrase;
}

Outcome onboarding_import_mnemonic(platform::AppHandle& /*app*/, std::vector<util::SecretString> words,
                                   std::string wallet_id) {
    return guarded([&]() -> Outcome {
        // The words exactly as received, one space between neighbours; the
        // stored phrase stays as joined.
        util::SecretString phrase = join_words(words);
        if (!is_valid_phrase(phrase)) return fail(OnboardingError::invalid_mnemonic());
        auto counted = check_word_count(wallet_id, phrase.view());
        if (!counted.ok()) return fail(counted.error());
        return store_and_reply(counted.value().first, std::move(phrase), counted.value().second);
    });
}

Outcome onboarding_find_wallet_with_phrase(platform::AppHandle& /*app*/, std::vector<util::SecretString> words,
                                           std::vector<std::string> wallet_ids) {
    return guarded([&]() -> Outcome {
        util::SecretString phrase = join_words(words);
        if (!is_valid_phrase(phrase)) return fail(OnboardingError::invalid_mnemonic());
        // Wallets are the same when their seeds are: every key of every network
        // comes from the seed, and it is where spacing differences end.
        auto seed = crypto::hd::mnemonic_to_seed(phrase.view());
        phrase.clear();
        const auto* typed = std::get_if<util::SecretBytes>(&seed);
        if (typed == nullptr) return fail(OnboardingError::invalid_mnemonic());
        Json reply = Json::object();
        reply["wallet_id"] = nullptr;
        for (const auto& id : wallet_ids) {
            // A wallet whose phrase cannot be read (none stored, a locked vault,
            // the keyring away) is not the same wallet as far as this check knows.
            auto stored = security::vault::wallet_index::read_wallet_seed(id);
            if (!stored.ok()) continue;
            auto other = crypto::hd::mnemonic_to_seed(stored.value().view());
            const auto* theirs = std::get_if<util::SecretBytes>(&other);
            if (theirs == nullptr || theirs->size() != typed->size()) continue;
            if (CRYPTO_memcmp(theirs->data(), typed->data(), typed->size()) == 0) {
                reply["wallet_id"] = id;
                break;
            }
        }
        return Outcome::ok(std::move(reply));
    });
}

Outcome onboarding_generate_mnemonic(platform::AppHandle& /*app*/, std::uint8_t word_count, std::string wallet_id) {
    return guarded([&]() -> Outcome {
        if (word_count != 12 && word_count != 24) return fail(OnboardingError::invalid_word_count(word_count));
        auto phrase = crypto::bip39::generate_mnemonic(word_count);
        if (!phrase) return fail(OnboardingError::storage("the secure random generator failed"));
        auto counted = check_word_count(wallet_id, phrase->view());
        if (!counted.ok()) return fail(counted.error());
        return store_and_reply(counted.value().first, std::move(*phrase), counted.value().second);
    });
}

}  // namespace qarn_wallet_lib::commands::onboarding
