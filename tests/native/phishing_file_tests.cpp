#include "phishing_fixtures.hpp"
#include "security/phishing/file.hpp"

#include <gtest/gtest.h>

namespace {

using namespace phishing_fixtures;
using ph::PhishingListError;
using Kind = PhishingListError::Kind;

std::string error_text(const ph::ListResult<ph::Payload>& r) {
    if (const auto* e = std::get_if<PhishingListError>(&r)) return e->text();
    return "ok";
}
std::string verify_text(const Bytes& file) { return error_text(ph::verify_phishing_list(file, test_pins())); }

const std::string GOOD =
    payload(V0, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 1}, {"blocklist", {"evil.example"}}}}));

// Adds `b` to the little-endian 256-bit number at `s`.
void add_le(std::uint8_t* s, const std::uint8_t* b) {
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned v = s[i] + b[i] + carry;
        s[i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
}
constexpr std::uint8_t L_BYTES[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

TEST(PhishingFileTest, GoodListVerifiesWithEitherPinnedKey) {
    for (const TestKey* key : {&TEST_KEY_A(), &TEST_KEY_B()}) {
        const auto r = ph::verify_phishing_list(signed_list(GOOD, *key), test_pins());
        ASSERT_TRUE(std::holds_alternative<ph::Payload>(r)) << error_text(r);
        EXPECT_EQ(std::get<ph::Payload>(r).version, V0);
    }
}

TEST(PhishingFileTest, LengthMagicAndSizeAreCheckedInThatOrder) {
    const Bytes good = signed_list(GOOD);
    EXPECT_EQ(verify_text(Bytes(good.begin(), good.begin() + 79)), "shorter than the 80-byte header");
    // 80 bytes with a good magic and a known key reach the signature check; signed, they reach inflation.
    EXPECT_EQ(verify_text(Bytes(good.begin(), good.begin() + 80)), "bad signature");
    EXPECT_EQ(verify_text(sign_body({})), "gzip: unexpected end of stream");

    Bytes bad_magic = good;
    bad_magic[7] = '2';
    EXPECT_EQ(verify_text(bad_magic), "not a Qarn phishing list (bad magic)");

    // A body of exactly 8 MiB passes the size check (and fails later, as it is no gzip).
    const Bytes max_body(ph::LIST_MAX_BODY, 0x41);
    const Bytes max_file = sign_body(max_body);
    ASSERT_EQ(max_file.size(), 8'388'688u);
    EXPECT_EQ(verify_text(max_file), "gzip: incorrect header check");
    Bytes over = max_file;
    over.push_back(0);
    EXPECT_EQ(verify_text(over), "body over 8 MiB");
    over[0] = 'X';
    EXPECT_EQ(verify_text(over), "not a Qarn phishing list (bad magic)");
}

TEST(PhishingFileTest, UnknownKeyIdWinsOverAValidSignature) {
    Bytes f = signed_list(GOOD);
    f[8] ^= 0x40;  // key id no longer pinned; the signature does not cover it
    EXPECT_EQ(verify_text(f), "no pinned key has this key id");
    EXPECT_EQ(error_text(ph::verify_phishing_list(signed_list(GOOD), {})), "no pinned key has this key id");
}

TEST(PhishingFileTest, TamperingAnySignedByteIsABadSignature) {
    const Bytes good = signed_list(GOOD);
    for (std::size_t i = 16; i < good.size(); ++i) {
        Bytes f = good;
        f[i] ^= 0x01;
        EXPECT_EQ(verify_text(f), "bad signature") << "byte " << i;
    }
    // The other pinned key's id selects the wrong verifying key.
    Bytes other = good;
    for (int i = 0; i < 8; ++i) other[8 + i] = static_cast<std::uint8_t>(TEST_KEY_B().id >> (8 * i));
    EXPECT_EQ(verify_text(other), "bad signature");
}

TEST(PhishingFileTest, NonCanonicalScalarsAreRefused) {
    const Bytes good = signed_list(GOOD);
    Bytes plus_l = good;
    add_le(plus_l.data() + 48, L_BYTES);  // S + L: the same point equation, non-canonical S
    EXPECT_EQ(verify_text(plus_l), "bad signature");
    Bytes high_bit = good;
    high_bit[79] |= 0x80;
    EXPECT_EQ(verify_text(high_bit), "bad signature");
}

TEST(PhishingFileTest, SignatureMustCoverDomainAndNul) {
    const Bytes body = gzip(to_bytes(GOOD));
    for (const auto& [with_domain, with_nul] : {std::pair{false, false}, std::pair{true, false}}) {
        const Bytes m = signed_message(body, with_domain, with_nul);
        std::array<std::uint8_t, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), TEST_KEY_A().sk.data());
        EXPECT_EQ(verify_text(assemble(TEST_KEY_A().id, sig, body)), "bad signature");
    }
}

TEST(PhishingFileTest, SmallOrderPointsAreRefusedEvenWhenTheEquationHolds) {
    const Bytes body = gzip(to_bytes(GOOD));
    const Bytes m = signed_message(body);

    // A = identity: R = [s]B, S = s satisfies [S]B - [k]A = R for every message.
    std::array<std::uint8_t, 32> identity{};
    identity[0] = 1;
    std::array<std::uint8_t, 64> sig{};
    std::array<std::uint8_t, 32> s{};
    crypto_core_ed25519_scalar_random(s.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig.data(), s.data()), 0);
    std::memcpy(sig.data() + 32, s.data(), 32);
    const std::vector<ph::PinnedKey> weak{{identity, 7}};
    EXPECT_EQ(error_text(ph::verify_phishing_list(assemble(7, sig, body), weak)), "bad signature");

    // R = identity with S = k·a: again [S]B - [k]A = identity = R.
    const TestKey& key = TEST_KEY_A();
    std::array<std::uint8_t, 64> h{};
    crypto_hash_sha512(h.data(), key.sk.data(), 32);  // a = clamp(SHA-512(seed)[0..32])
    h[0] &= 248, h[31] &= 127, h[31] |= 64;
    std::array<std::uint8_t, 32> a{};
    crypto_core_ed25519_scalar_reduce(a.data(), [&] {
        static std::array<std::uint8_t, 64> wide{};
        wide.fill(0);
        std::memcpy(wide.data(), h.data(), 32);
        return wide.data();
    }());
    crypto_hash_sha512_state st;
    std::array<std::uint8_t, 64> kh{};
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, identity.data(), 32);
    crypto_hash_sha512_update(&st, key.pk.data(), 32);
    crypto_hash_sha512_update(&st, m.data(), m.size());
    crypto_hash_sha512_final(&st, kh.data());
    std::array<std::uint8_t, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), kh.data());
    std::array<std::uint8_t, 64> forged{};
    std::memcpy(forged.data(), identity.data(), 32);
    crypto_core_ed25519_scalar_mul(forged.data() + 32, k.data(), a.data());
    EXPECT_EQ(verify_text(assemble(key.id, forged, body)), "bad signature");
}

TEST(PhishingFileTest, InflationIsCappedAndStrict) {
    const Bytes zeros_max(ph::LIST_MAX_INFLATED, 0);
    Bytes zeros_over(ph::LIST_MAX_INFLATED + 1, 0);
    const auto max = ph::inflate_list_body(gzip(zeros_max));
    ASSERT_TRUE(std::holds_alternative<Bytes>(max));
    EXPECT_EQ(std::get<Bytes>(max).size(), ph::LIST_MAX_INFLATED);
    // Through the whole check, 32 MiB inflates and fails only as a payload.
    EXPECT_EQ(verify_text(sign_body(gzip(zeros_max))).rfind("payload: ", 0), 0u);
    EXPECT_EQ(verify_text(sign_body(gzip(zeros_over))), "inflated over 32 MiB");

    const Bytes body = gzip(to_bytes(GOOD));
    EXPECT_EQ(verify_text(sign_body(to_bytes(GOOD))), "gzip: incorrect header check");
    EXPECT_EQ(verify_text(sign_body(Bytes(body.begin(), body.end() - 5))), "gzip: unexpected end of stream");
    Bytes trailing = body;
    trailing.push_back(0);
    EXPECT_EQ(verify_text(sign_body(trailing)), "gzip: trailing data after the gzip stream");
    Bytes bad_crc = body;
    bad_crc[bad_crc.size() - 6] ^= 0xFF;
    EXPECT_EQ(verify_text(sign_body(bad_crc)), "gzip: incorrect data check");
}

// The whole-member reader that inflation tries first must read every body as
// zlib's streaming inflater does: the same bytes, or the same error. Bodies at its
// edges: header fields, a header CRC (which it would not check), a trailer whose
// size or CRC lies, two members, trailing bytes, truncation, the cap.
TEST(PhishingFileTest, BothInflatersReadEveryBodyAlike) {
    const Bytes plain = gzip(to_bytes(GOOD));
    auto with_flags = [&](std::uint8_t flags, const Bytes& fields) {
        Bytes b;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (i == 10)
                for (std::uint8_t f : fields) b.push_back(f);
            b.push_back(i == 3 ? flags : plain[i]);
        }
        return b;
    };
    auto patched = [&](std::size_t from_end, std::uint8_t x) {
        Bytes b = plain;
        b[b.size() - from_end] ^= x;
        return b;
    };
    Bytes two_members = plain;
    two_members.insert(two_members.end(), plain.begin(), plain.end());
    Bytes zeros_over(ph::LIST_MAX_INFLATED + 1, 0);
    Bytes over = gzip(zeros_over);
    Bytes over_small_size = over;  // a trailer that claims a size within the cap
    over_small_size[over.size() - 4] = 1;
    over_small_size[over.size() - 1] = 0;
    const std::string name = "list.json";
    const std::vector<std::pair<const char*, Bytes>> bodies = {
        {"plain", plain},
        {"a file name", with_flags(0x08, Bytes(name.begin(), name.end() + 1))},
        {"an extra field", with_flags(0x04, Bytes{3, 0, 'a', 'b', 'c'})},
        {"a header CRC that does not match", with_flags(0x02, Bytes{0x12, 0x34})},
        {"reserved flags", with_flags(0x20, {})},
        {"a size one too small", patched(4, 0x01)},
        {"a size one too large", patched(4, 0x02)},
        {"a data check that lies", patched(6, 0xFF)},
        {"two members", two_members},
        {"a trailing byte",
         [&] {
             Bytes b = plain;
             b.push_back(0);
             return b;
         }()},
        {"no trailer", Bytes(plain.begin(), plain.end() - 8)},
        {"empty", {}},
        {"over the cap", over},
        {"over the cap with a small size", over_small_size},
    };
    for (const auto& [what, body] : bodies) {
        SCOPED_TRACE(what);
        const auto fast = ph::inflate_list_body(body);
        const auto streamed = ph::inflate_list_body_streaming(body);
        ASSERT_EQ(fast.index(), streamed.index());
        if (const auto* bytes = std::get_if<Bytes>(&fast)) {
            EXPECT_EQ(*bytes, std::get<Bytes>(streamed));
        } else {
            EXPECT_EQ(std::get<PhishingListError>(fast).text(), std::get<PhishingListError>(streamed).text());
        }
    }
    EXPECT_TRUE(
        std::holds_alternative<Bytes>(ph::inflate_list_body(with_flags(0x08, Bytes(name.begin(), name.end() + 1)))));
}

// ---- payload ----

std::string payload_text(const std::string& json) {
    const Bytes b = to_bytes(json);
    return error_text(ph::parse_list_payload(b));
}

TEST(PhishingPayloadTest, FormatIsProbedFirst) {
    EXPECT_EQ(payload_text(R"({"format":2,"configs":"nonsense"})"), "unknown list format 2");
    EXPECT_NE(payload_text(R"({"version":1})").find("missing field `format`"), std::string::npos);
    EXPECT_EQ(payload_text(R"({"format":1,"x":[1,}])").rfind("payload: ", 0), 0u);
    EXPECT_NE(payload_text(R"({"format":2} x)").find("trailing characters"), std::string::npos);
    EXPECT_NE(payload_text(R"({"format":1.0})").find("unsigned integer"), std::string::npos);
    EXPECT_NE(payload_text(R"({"format":-1})").find("unsigned integer"), std::string::npos);
    EXPECT_NE(payload_text(R"({"format":18446744073709551616})").find("out of range"), std::string::npos);
    EXPECT_EQ(payload_text(R"({"format":18446744073709551615})"), "unknown list format 18446744073709551615");
}

// The full read stands in for the probe when it passes, so it must refuse nesting
// exactly where the probe does, at whatever level a value is skipped.
TEST(PhishingPayloadTest, NestingIsLimitedAtTheSameDepthWhereverAValueIsSkipped) {
    const std::string env = fmt::format(R"("format":1,"version":{},"generatedAt":"{}")", V0, iso_time(V0));
    const auto nested = [](int n) {
        return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
    };
    // Top level: the member's value is at depth 0; inside a config or a source, at depth 2.
    for (const auto& [outer, limit] :
         {std::pair{std::string(R"(,"configs":[],"x":)"), 129},
          std::pair{std::string(R"(,"configs":[{"name":"qarn","tolerance":0,"x":)"), 127},
          std::pair{std::string(R"(,"configs":[],"sources":[{"name":"a","licence":"b","url":"c","sha256":"d","x":)"),
                    127}}) {
        const std::string close = outer.find("[{") != std::string::npos ? "}]}" : "}";
        EXPECT_EQ(payload_text("{" + env + outer + nested(limit) + close), "ok") << outer;
        EXPECT_NE(payload_text("{" + env + outer + nested(limit + 1) + close).find("nesting too deep"),
                  std::string::npos)
            << outer;
    }
}

TEST(PhishingPayloadTest, FieldsAreReadStrictly) {
    const std::string env = fmt::format(R"("format":1,"version":{},"generatedAt":"{}")", V0, iso_time(V0));
    struct Case {
        std::string json;
        std::string expect;  // "ok" or a fragment of the error
    } cases[] = {
        {"{" + env + R"(,"configs":[]})", "ok"},
        {"{" + env + R"(,"configs":[],"extra":{"a":[1,2,{"b":null}]},"extra":true})", "ok"},
        {"{" + env + "}", "missing field `configs`"},
        {"{" + env + R"(,"configs":[],"version":1})", "duplicate field `version`"},
        {"{" + env + R"(,"sources":[{"name":"a","licence":"b","url":"c","sha256":"d"}],"configs":[]})", "ok"},
        {"{" + env + R"(,"sources":[{"name":"a","licence":"b","url":"c"}],"configs":[]})", "missing field `sha256`"},
        {"{" + env + R"(,"configs":[{"name":"qarn","tolerance":0}]})", "ok"},
        {"{" + env + R"(,"configs":[{"name":"qarn"}]})", "missing field `tolerance`"},
        {"{" + env + R"(,"configs":[{"name":"other","tolerance":0}]})", "unknown variant `other`"},
        {"{" + env + R"(,"configs":[{"name":"qarn","tolerance":256}]})", "out of range"},
        {"{" + env + R"(,"configs":[{"name":"qarn","tolerance":0,"blocklist":[1]}]})", "expected a string"},
        {"{" + env + R"(,"configs":[{"name":"qarn","tolerance":0,"blocklist":["a\ud800"]}]})", "surrogate"},
    };
    for (const Case& c : cases) {
        const std::string got = payload_text(c.json);
        if (c.expect == "ok") {
            EXPECT_EQ(got, "ok") << c.json;
        } else {
            EXPECT_EQ(got.rfind("payload: ", 0), 0u) << c.json;
            EXPECT_NE(got.find(c.expect), std::string::npos) << c.json << " -> " << got;
        }
    }
}

TEST(PhishingPayloadTest, StringsAreDecoded) {
    const std::string json = payload(V0, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}}}));
    const std::string escaped =
        json.substr(0, json.size() - 3) + R"(,"blocklist":["a\u00e9\ud83d\ude00\"\\/\n","ü"]}]})";
    const auto r = ph::parse_list_payload(to_bytes(escaped));
    ASSERT_TRUE(std::holds_alternative<ph::Payload>(r)) << error_text(r);
    const auto& bl = std::get<ph::Payload>(r).configs.at(0).blocklist;
    EXPECT_EQ(bl.at(0), "a\xC3\xA9\xF0\x9F\x98\x80\"\\/\n");
    EXPECT_EQ(bl.at(1), "\xC3\xBC");
    EXPECT_EQ(
        payload_text(R"({"format":1,"s":")" + std::string("\xC3") + R"("})").find("invalid UTF-8") != std::string::npos,
        true);
}

// Entries are read by words of eight bytes; whichever place in a word the closing
// quote, an escape, a control character (escaped) or a non-ASCII byte falls at,
// the entry reads back as written.
TEST(PhishingPayloadTest, EntriesReadBackWhereverTheirSpecialBytesFall) {
    std::vector<std::string> entries;
    for (const char* special : {"", "\"", "\\", "\x01", "\xC3\xA9", "\xF0\x9F\x98\x80", "/"})
        for (std::size_t before = 0; before < 18; ++before)
            entries.push_back(std::string(before, 'a') + special + std::string(before % 3, 'b'));
    const std::string json =
        payload(V0, nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 0}, {"blocklist", entries}}}));
    const auto r = ph::parse_list_payload(to_bytes(json));
    ASSERT_TRUE(std::holds_alternative<ph::Payload>(r)) << error_text(r);
    const auto& bl = std::get<ph::Payload>(r).configs.at(0).blocklist;
    ASSERT_EQ(bl.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(bl[i], entries[i]) << i;
}

TEST(PhishingPayloadTest, GeneratedAtMustMatchVersion) {
    const std::pair<std::string, bool> cases[] = {
        {"2024-02-29T00:00:00Z", true},           {"2024-02-29T00:00:00.5Z", true},
        {"2024-02-29T00:00:00.123456789Z", true}, {"2024-02-29T00:00:00.1234567890Z", false},
        {"2024-02-29T00:00:00.Z", false},         {"2024-02-29 00:00:00Z", false},
        {"2024-02-29T00:00:00+00:00", false},     {"2024-02-29T00:00:01Z", false},
        {"2024-02-28T23:59:59Z", false},          {"2024-02-29T00:00:0aZ", false},
    };
    for (const auto& [stamp, ok] : cases) {
        const std::string json =
            fmt::format(R"({{"format":1,"version":{},"generatedAt":"{}","configs":[]}})", V0, stamp);
        EXPECT_EQ(payload_text(json), ok ? "ok" : "generatedAt does not match version") << stamp;
    }
    EXPECT_EQ(ph::parse_generated_at("2026-02-29T00:00:00Z"), -1);
    EXPECT_EQ(ph::parse_generated_at("2024-02-29T00:00:60Z"), -1);
    EXPECT_EQ(ph::parse_generated_at("2024-13-01T00:00:00Z"), -1);
    EXPECT_EQ(ph::parse_generated_at("1969-12-31T23:59:59Z"), -1);
    EXPECT_EQ(ph::parse_generated_at("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(ph::parse_generated_at("2000-02-29T12:00:00Z"), 951825600);
    EXPECT_EQ(ph::parse_generated_at("1900-02-29T00:00:00Z"), -1);
}

nlohmann::json config(const char* name, int tolerance, std::size_t allow, std::size_t fuzzy, std::size_t block = 0) {
    nlohmann::json c = {{"name", name}, {"tolerance", tolerance}};
    c["allowlist"] = std::vector<std::string>(allow, "a.b");
    c["fuzzylist"] = std::vector<std::string>(fuzzy, "a.b");
    c["blocklist"] = std::vector<std::string>(block, "a");
    return c;
}

TEST(PhishingPayloadTest, LimitsAreCheckedInOrder) {
    auto text = [](const nlohmann::json& configs) { return payload_text(payload(V0, configs)); };
    EXPECT_EQ(text({config("qarn", 3, 1000, 100), config("metamask", 4, 1001, 101)}), "limit: tolerance above 3");
    EXPECT_EQ(text({config("qarn", 3, 1000, 100), config("metamask", 0, 1000, 100)}), "ok");
    EXPECT_EQ(text({config("qarn", 3, 1000, 0), config("metamask", 0, 1001, 0)}),
              "limit: more than 2,000 allowlist entries");
    EXPECT_EQ(text({config("qarn", 3, 0, 100), config("metamask", 0, 0, 101)}),
              "limit: more than 200 fuzzylist entries");
    EXPECT_EQ(text(nlohmann::json::array({config("qarn", 0, 0, 0, 1'000'000)})), "ok");
    // One entry too many stops the reader, whether in one list or spread out, and
    // reports the limit even though the document would go on to fail otherwise.
    EXPECT_EQ(text(nlohmann::json::array({config("qarn", 0, 0, 0, 1'000'001)})), "limit: more than 1,000,000 entries");
    EXPECT_EQ(text({config("qarn", 0, 1, 0, 500'000), config("qarn", 0, 0, 0, 500'000)}),
              "limit: more than 1,000,000 entries");
    nlohmann::json no_tolerance = config("qarn", 0, 0, 0, 1'000'001);
    no_tolerance.erase("tolerance");
    EXPECT_EQ(text(nlohmann::json::array({no_tolerance})), "limit: more than 1,000,000 entries");
}

}  // namespace
