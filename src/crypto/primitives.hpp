// Hash, MAC and key-stretching primitives over OpenSSL, with fixed-size outputs.
// Outputs are written into caller buffers so that secret results land directly
// in self-wiping storage; nothing is kept or copied here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qarn_wallet_lib::crypto {

/// HMAC-SHA512 of `data` under `key` into `out` (64 bytes). False only if OpenSSL fails.
[[nodiscard]] bool hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                               std::span<std::uint8_t, 64> out) noexcept;

/// PBKDF2-HMAC-SHA512 of `password` with `salt` and `iterations` rounds, filling `out`.
[[nodiscard]] bool pbkdf2_sha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                 std::uint32_t iterations, std::span<std::uint8_t> out) noexcept;

void sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, 32> out) noexcept;
void sha512(std::span<const std::uint8_t> data, std::span<std::uint8_t, 64> out) noexcept;

/// SHA-512 over the concatenation of three parts (no intermediate copy). False only if OpenSSL fails.
[[nodiscard]] bool sha512_parts(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                std::span<const std::uint8_t> c, std::span<std::uint8_t, 64> out) noexcept;

/// Bytes of a text, for the primitives above.
[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(const char* p, std::size_t n) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(p), n};
}

}  // namespace qarn_wallet_lib::crypto
