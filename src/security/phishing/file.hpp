// The signed phishing-list file: an 80-byte header ("QRPHISH1", key id, Ed25519
// signature) followed by a gzip-compressed JSON payload. This module checks a
// file in a fixed order (length, magic, size, key, signature, inflation,
// payload) and never inflates or parses a byte that the signature does not cover.
#pragma once

#include "security/phishing/payload.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

inline constexpr std::size_t LIST_HEADER_LEN = 80;
inline constexpr std::size_t LIST_MAX_BODY = 8u * 1024 * 1024;                 // 8 MiB
inline constexpr std::size_t LIST_MAX_FILE = LIST_MAX_BODY + LIST_HEADER_LEN;  // 8,388,688 bytes
inline constexpr std::size_t LIST_MAX_INFLATED = 32u * 1024 * 1024;            // 33,554,432 bytes
inline constexpr char LIST_MAGIC[8] = {'Q', 'R', 'P', 'H', 'I', 'S', 'H', '1'};
/// The signed message starts with these 21 bytes and one NUL, then the compressed body.
inline constexpr char LIST_SIGNING_DOMAIN[] = "qarn-phishing-list/v1";

/// One verifying key the executable trusts, selected by the header's key id.
struct PinnedKey {
    std::array<std::uint8_t, 32> public_key{};
    std::uint64_t key_id = 0;
};

/// Inflates one gzip member, reading at most 32 MiB + 1 bytes of output.
/// Returns the bytes, `Gzip` with the decoder's message (also for a truncated
/// stream or bytes after the member), or `InflatedTooLarge`.
[[nodiscard]] ListResult<std::vector<std::uint8_t>> inflate_list_body(std::span<const std::uint8_t> body);
/// The same through zlib's streaming inflater alone (what `inflate_list_body`
/// falls back to for any body its faster whole-member reader does not take): the
/// same results, more slowly. For tests that hold the two readers to each other.
[[nodiscard]] ListResult<std::vector<std::uint8_t>> inflate_list_body_streaming(std::span<const std::uint8_t> body);

/// Checks `file` against `keys` and reads its payload. Pure: no state, no log, any thread.
/// In order: TooShort, BadMagic, BodyTooLarge, UnknownKey, BadSignature (strict,
/// cofactorless Ed25519 over the domain, a NUL and the compressed body), then
/// inflation and `parse_list_payload`.
[[nodiscard]] ListResult<Payload> verify_phishing_list(std::span<const std::uint8_t> file,
                                                       std::span<const PinnedKey> keys);

}  // namespace qarn_wallet_lib::security::phishing
