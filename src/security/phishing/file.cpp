#include "security/phishing/file.hpp"

#include <libdeflate.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qarn_wallet_lib::security::phishing {

namespace {

using Kind = PhishingListError::Kind;

std::uint64_t read_u64_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The group order L, little-endian.
constexpr std::uint8_t ED25519_L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool scalar_is_canonical(const std::uint8_t* s) {
    if ((s[31] & 0x80) != 0) return false;
    for (int i = 31; i >= 0; --i) {
        if (s[i] < ED25519_L[i]) return true;
        if (s[i] > ED25519_L[i]) return false;
    }
    return false;  // equal to L
}

// libdeflate reads a whole gzip member about twice as fast as zlib's streaming
// inflater. It is only taken at its word when it reads the body completely, into
// exactly the size the member's trailer gives (within the cap), with its CRC-32
// checked; a header CRC, which it would skip, is left to zlib. Every other body,
// and so every error and its text, is zlib's to read.
std::optional<std::vector<std::uint8_t>> inflate_whole(std::span<const std::uint8_t> body) {
    constexpr std::uint8_t FHCRC = 0x02, FRESERVED = 0xE0;
    if (body.size() < 18 || body[0] != 0x1F || body[1] != 0x8B || body[2] != 8 || (body[3] & (FHCRC | FRESERVED)) != 0)
        return std::nullopt;
    const std::uint8_t* trailer = body.data() + body.size() - 4;
    const std::uint32_t size = std::uint32_t{trailer[0]} | (std::uint32_t{trailer[1]} << 8) |
                               (std::uint32_t{trailer[2]} << 16) | (std::uint32_t{trailer[3]} << 24);
    if (size > LIST_MAX_INFLATED) return std::nullopt;
    struct Decompressor {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    } dec;
    if (dec.d == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out(size);
    std::size_t in_read = 0, out_written = 0;
    const libdeflate_result rc =
        libdeflate_gzip_decompress_ex(dec.d, body.data(), body.size(), out.data(), out.size(), &in_read, &out_written);
    if (rc != LIBDEFLATE_SUCCESS || in_read != body.size() || out_written != size) return std::nullopt;
    return out;
}

}  // namespace

ListResult<std::vector<std::uint8_t>> inflate_list_body(std::span<const std::uint8_t> body) {
    if (auto whole = inflate_whole(body)) return std::move(*whole);
    return inflate_list_body_streaming(body);
}

ListResult<std::vector<std::uint8_t>> inflate_list_body_streaming(std::span<const std::uint8_t> body) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return PhishingListError{Kind::Gzip, "cannot start the decoder"};
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};

    constexpr std::size_t CAP = LIST_MAX_INFLATED + 1;
    std::vector<std::uint8_t> out;
    out.reserve(std::min<std::size_t>(CAP, std::max<std::size_t>(body.size() * 4, 64 * 1024)));
    zs.next_in = const_cast<Bytef*>(body.data());
    zs.avail_in = static_cast<uInt>(body.size());
    constexpr std::size_t STEP = 256 * 1024;
    for (;;) {
        const std::size_t room = std::min(STEP, CAP - out.size());
        const std::size_t old = out.size();
        out.resize(old + room);
        zs.next_out = out.data() + old;
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(old + (room - zs.avail_out));
        if (rc == Z_STREAM_END) break;
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            return PhishingListError{Kind::Gzip, zs.msg != nullptr ? zs.msg : "corrupt data"};
        }
        if (out.size() > LIST_MAX_INFLATED) return PhishingListError{Kind::InflatedTooLarge};
        // Z_BUF_ERROR or Z_OK with all input consumed and room left: the stream stops early.
        if (zs.avail_in == 0 && zs.avail_out != 0) return PhishingListError{Kind::Gzip, "unexpected end of stream"};
    }
    if (out.size() > LIST_MAX_INFLATED) return PhishingListError{Kind::InflatedTooLarge};
    // One gzip member only: anything after it is refused rather than silently ignored.
    if (zs.avail_in != 0) return PhishingListError{Kind::Gzip, "trailing data after the gzip stream"};
    return out;
}

ListResult<Payload> verify_phishing_list(std::span<const std::uint8_t> file, std::span<const PinnedKey> keys) {
    if (file.size() < LIST_HEADER_LEN) return PhishingListError{Kind::TooShort};
    if (std::memcmp(file.data(), LIST_MAGIC, sizeof LIST_MAGIC) != 0) return PhishingListError{Kind::BadMagic};
    if (file.size() > LIST_MAX_FILE) return PhishingListError{Kind::BodyTooLarge};

    const std::uint64_t key_id = read_u64_le(file.data() + 8);
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const PinnedKey& k) { return k.key_id == key_id; });
    if (key == keys.end()) return PhishingListError{Kind::UnknownKey};

    const std::uint8_t* sig = file.data() + 16;
    const std::span<const std::uint8_t> body = file.subspan(LIST_HEADER_LEN);
    // libsodium's default build verifies strictly: canonical S, canonical A, neither
    // R nor A of small order, and the recomputed R compared byte for byte
    // (cofactorless). The explicit S check keeps that rule independent of the build.
    if (!scalar_is_canonical(sig + 32)) return PhishingListError{Kind::BadSignature};
    std::vector<std::uint8_t> message;
    message.reserve(sizeof LIST_SIGNING_DOMAIN + body.size());
    message.insert(message.end(), LIST_SIGNING_DOMAIN, LIST_SIGNING_DOMAIN + sizeof LIST_SIGNING_DOMAIN);  // with NUL
    message.insert(message.end(), body.begin(), body.end());
    if (sodium_init() < 0 ||
        crypto_sign_verify_detached(sig, message.data(), message.size(), key->public_key.data()) != 0)
        return PhishingListError{Kind::BadSignature};
    message.clear();
    message.shrink_to_fit();

    auto inflated = inflate_list_body(body);
    if (auto* err = std::get_if<PhishingListError>(&inflated)) return std::move(*err);
    return parse_list_payload(std::move(std::get<std::vector<std::uint8_t>>(inflated)));
}

}  // namespace qarn_wallet_lib::security::phishing
