#include "crypto/secp256k1_context.hpp"

#include "util/secure.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace qarn_wallet_lib::crypto {

const secp256k1_context* secp256k1_ctx() noexcept {
    static secp256k1_context* const ctx = [] {
        secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        // Blinding with fresh randomness hardens key generation and signing against side channels.
        std::array<std::uint8_t, 32> seed{};
        if (sodium_init() >= 0) {
            randombytes_buf(seed.data(), seed.size());
            if (secp256k1_context_randomize(c, seed.data()) != 1) {
                // Blinding is a hardening only; an unblinded context still signs correctly.
            }
        }
        util::wipe(seed.data(), seed.size());
        return c;
    }();
    return ctx;
}

}  // namespace qarn_wallet_lib::crypto
