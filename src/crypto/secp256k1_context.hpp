// The process's one libsecp256k1 context, created and blinded on first use.
// libsecp256k1 allows concurrent use of a context once it is set up.
#pragma once

#include <secp256k1.h>

namespace qarn_wallet_lib::crypto {

[[nodiscard]] const secp256k1_context* secp256k1_ctx() noexcept;

}  // namespace qarn_wallet_lib::crypto
