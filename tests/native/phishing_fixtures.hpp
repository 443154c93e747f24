// Builders for signed phishing-list fixtures. The keys here are test-only keys
// derived from fixed seeds; no build ever pins them.
#pragma once

#include "security/phishing/file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace phishing_fixtures {

using Bytes = std::vector<std::uint8_t>;
namespace ph = qarn_wallet_lib::security::phishing;

/// A deterministic test-only Ed25519 key pair.
struct TestKey {
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    std::uint64_t id = 0;
    ph::PinnedKey pinned() const { return ph::PinnedKey{pk, id}; }
};

inline TestKey test_key(std::uint8_t seed_byte, std::uint64_t id) {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    TestKey k;
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
    k.id = id;
    return k;
}

inline const TestKey& TEST_KEY_A() {
    static const TestKey k = test_key(0xA1, 0x1111);
    return k;
}
inline const TestKey& TEST_KEY_B() {
    static const TestKey k = test_key(0xB2, 0x2222);
    return k;
}
inline std::vector<ph::PinnedKey> test_pins() { return {TEST_KEY_A().pinned(), TEST_KEY_B().pinned()}; }

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes gzip(const Bytes& in) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("z");
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

/// The message a list signature covers, optionally without parts of the domain prefix.
inline Bytes signed_message(const Bytes& body, bool with_domain = true, bool with_nul = true) {
    Bytes m;
    m.reserve(32 + body.size());
    if (with_domain) {
        for (const char* c = ph::LIST_SIGNING_DOMAIN; *c != 0; ++c) m.push_back(static_cast<std::uint8_t>(*c));
        if (with_nul) m.push_back(0);
    }
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

inline Bytes assemble(std::uint64_t key_id, const std::array<std::uint8_t, 64>& sig, const Bytes& body) {
    Bytes f(ph::LIST_MAGIC, ph::LIST_MAGIC + 8);
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(key_id >> (8 * i)));
    f.insert(f.end(), sig.begin(), sig.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

/// A list file whose body is `body` (already compressed or not), signed by `key`.
inline Bytes sign_body(const Bytes& body, const TestKey& key = TEST_KEY_A()) {
    const Bytes m = signed_message(body);
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), key.sk.data());
    return assemble(key.id, sig, body);
}

/// A list file with `payload_json` gzipped as its body.
inline Bytes signed_list(std::string_view payload_json, const TestKey& key = TEST_KEY_A()) {
    return sign_body(gzip(to_bytes(payload_json)), key);
}

/// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds.
inline std::string iso_time(std::uint64_t secs) {
    std::int64_t z = static_cast<std::int64_t>(secs / 86400) + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const std::uint64_t t = secs % 86400;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, t / 3600, t / 60 % 60, t % 60);
}

/// A payload with one configuration per entry of `configs` (each a JSON object
/// without its envelope), at `version`.
inline std::string payload(std::uint64_t version, const nlohmann::json& configs) {
    nlohmann::ordered_json p;
    p["format"] = 1;
    p["version"] = version;
    p["generatedAt"] = iso_time(version);
    p["configs"] = configs;
    return p.dump();
}

inline constexpr std::uint64_t V0 = 1'709'164'800;  // 2024-02-29T00:00:00Z

}  // namespace phishing_fixtures
