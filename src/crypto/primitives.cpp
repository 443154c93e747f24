/*
 * Adapts spans to OpenSSL's HMAC, PBKDF2 and SHA-2 calls. Lengths and counts that OpenSSL takes as
 * int are range-checked before the cast, and the functions that can report a failure do so by
 * returning false.
 */
#include "crypto/primitives.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

namespace qarn_wallet_lib::crypto {

bool hmac_sha512(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                 std::span<std::uint8_t, 64> out) noexcept {
    // Only the key length is passed as int; the data length goes through as size_t and needs no
    // such limit.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    unsigned int len = 0;
    // OpenSSL reads a null key pointer as "no key"; an empty key must still be a valid pointer.
    static const std::uint8_t empty = 0;
    const unsigned char* k = key.empty() ? &empty : key.data();
    return HMAC(EVP_sha512(), k, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) != nullptr &&
           len == 64;
}

bool pbkdf2_sha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
                   std::span<std::uint8_t> out) noexcept {
    constexpr auto INT_MAX_SZ = static_cast<std::size_t>(std::numeric_limits<int>::max());
    // A count of 0 is refused, and so is one above 2^31 - 1, which would turn negative as an int.
    if (password.size() > INT_MAX_SZ || salt.size() > INT_MAX_SZ || out.size() > INT_MAX_SZ || iterations == 0 ||
        iterations > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    // An empty span may carry a null pointer, so an empty password or salt is passed as a valid
    // pointer with length 0.
    static const std::uint8_t empty = 0;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &empty : password.data()),
                             static_cast<int>(password.size()), salt.empty() ? &empty : salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha512(),
                             static_cast<int>(out.size()), out.data()) == 1;
}

void sha256(std::span<const std::uint8_t> data, std::span<std::uint8_t, 32> out) noexcept {
    SHA256(data.data(), data.size(), out.data());
}

void sha512(std::span<const std::uint8_t> data, std::span<std::uint8_t, 64> out) noexcept {
    SHA512(data.data(), data.size(), out.data());
}

// Feeds the parts to one running digest, which gives the same hash as joining them first. An empty
// part adds nothing, so a caller with two parts passes {} for the third.
bool sha512_parts(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<const std::uint8_t> c,
                  std::span<std::uint8_t, 64> out) noexcept {
    // The pointer frees the context on both return paths, and the chain below stops at the first
    // failing step, a failed allocation included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int len = 0;
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx.get(), b.data(), b.size()) == 1 &&
        EVP_DigestUpdate(ctx.get(), c.data(), c.size()) == 1 && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1) {
        return true;
    }
    return false;
}

}  // namespace qarn_wallet_lib::crypto
