// Placeholder bodies of the signing-permit commands until they land: no permit is
// ever granted (with no vault, the vault is locked). Weak, so the real bodies
// replace them wherever both are linked.
#include "commands/errors.hpp"
#include "commands/signing_permit.hpp"

namespace qarn_wallet_lib::commands::signing_permit {

__attribute__((weak)) Outcome signing_permit_request(platform::AppHandle&, PermitRequest) {
    return Outcome::fail(errors::error_json_end(errors::error_json_kind("vault_locked")));
}
__attribute__((weak)) Outcome signing_permit_release(platform::AppHandle&, std::string) { return Outcome::ok(); }
__attribute__((weak)) Outcome signing_permit_reset(platform::AppHandle&) { return Outcome::ok(); }

}  // namespace qarn_wallet_lib::commands::signing_permit
