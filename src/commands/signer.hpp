// Signer commands: public keys, digest signatures and ownership proofs.
// Each function is one command body: it never throws, and answers its result or
// its error value through the returned Outcome.
#pragma once

#include "commands/command.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qarn_wallet_lib::commands::signer {

/// One entry of `signer_prove_ownership`: the network and the address to prove.
struct OwnershipEntry {
    std::string network_id;
    std::string address;
};

[[nodiscard]] Outcome signer_get_public_key(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                                            std::string wallet_id, std::optional<std::uint32_t> change,
                                            std::optional<std::uint32_t> index);
[[nodiscard]] Outcome signer_sign_digest(platform::AppHandle& app, std::string network_id, std::uint32_t account_index,
                                         std::string wallet_id, std::vector<std::uint8_t> digest,
                                         std::optional<std::uint32_t> change, std::optional<std::uint32_t> index);
[[nodiscard]] Outcome signer_derive_many_pubkeys(platform::AppHandle& app, std::string wallet_id, std::uint32_t account_index,
                                                 std::vector<std::string> network_ids);
[[nodiscard]] Outcome signer_prove_ownership(platform::AppHandle& app, std::string wallet_id, std::string push_token,
                                             std::vector<OwnershipEntry> entries);

}  // namespace qarn_wallet_lib::commands::signer
