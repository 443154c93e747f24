// Placeholder bodies of the signer commands until the signer lands: no key can be
// derived and nothing is signed. Weak, so the real bodies replace them wherever
// both are linked.
#include "commands/errors.hpp"
#include "commands/signer.hpp"

namespace qarn_wallet_lib::commands::signer {

namespace {
Outcome keyring_unavailable() {
    Json record = errors::error_json_kind("keyring");
    errors::error_json_message(record, "cause", "the signer is not available in this build");
    return Outcome::fail(errors::error_json_end(std::move(record)));
}
}  // namespace

__attribute__((weak)) Outcome signer_get_public_key(platform::AppHandle&, std::string, std::uint32_t, std::string,
                                                    std::optional<std::uint32_t>, std::optional<std::uint32_t>) {
    return keyring_unavailable();
}
__attribute__((weak)) Outcome signer_sign_digest(platform::AppHandle&, std::string, std::uint32_t, std::string,
                                                 std::vector<std::uint8_t>, std::optional<std::uint32_t>,
                                                 std::optional<std::uint32_t>) {
    return Outcome::fail(errors::error_json_end(errors::error_json_kind("no_permit")));
}
__attribute__((weak)) Outcome signer_derive_many_pubkeys(platform::AppHandle&, std::string, std::uint32_t,
                                                         std::vector<std::string>) {
    return keyring_unavailable();
}
// Entries that cannot be proved are left out, so with no signer the answer is empty.
__attribute__((weak)) Outcome signer_prove_ownership(platform::AppHandle&, std::string, std::string,
                                                     std::vector<OwnershipEntry>) {
    return Outcome::ok(Json::array());
}

}  // namespace qarn_wallet_lib::commands::signer
