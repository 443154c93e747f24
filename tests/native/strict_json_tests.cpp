/*
 * Tests the strict JSON reader directly, then checks that three readers built for particular
 * formats refuse the same stray bytes. The direct tests feed literal or generated text to the
 * reader and compare both the outcome and the kind of error. The last test puts each format's
 * reader behind one yes-or-no function, so a single loop can run the same damaged inputs through
 * them. The tests share only constants and a text builder, so they can run in any order.
 */
#include "plugins/updater.hpp"
#include "security/vault/record.hpp"
#include "security/vault/sealed.hpp"
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace sj = qarn_wallet_lib::util::json;
namespace rec = qarn_wallet_lib::security::vault::record;
namespace sealed = qarn_wallet_lib::security::vault::sealed;
namespace updater = qarn_wallet_lib::plugins::updater;

// Built by count, because a std::string made from the literal "\0" would stop at the terminator
// and be empty.
const std::string NUL(1, '\0');
const std::string BOM = "\xEF\xBB\xBF";

// `levels` containers, one inside the other, the innermost holding `innermost`
// (nothing when empty): arrays "[[1]]", or objects {"a":{"a":1}} and {"a":{}}.
std::string nested(std::size_t levels, std::string_view innermost, char open) {
    if (open == '[') return std::string(levels, '[') + std::string(innermost) + std::string(levels, ']');
    std::string s;
    // An empty object is itself a container, so it takes the place of one wrapper: 2 levels around
    // nothing give one wrapper plus {}, which is {"a":{}}. Levels must be at least 1 here, since 0
    // - 1 would wrap round to a huge unsigned count.
    const std::size_t wrappers = innermost.empty() ? levels - 1 : levels;
    for (std::size_t i = 0; i < wrappers; ++i) s += "{\"a\":";
    s += innermost.empty() ? std::string("{}") : std::string(innermost);
    s += std::string(wrappers, '}');
    return s;
}

TEST(StrictJsonTest, RefusesANulByteAnywhereAndALeadingByteOrderMark) {
    using Kind = sj::StrictError::Kind;
    struct C {
        std::string input;
        std::optional<Kind> refused;  // none: accepted
    };
    // The mark has its own error kind only at the very start; after a space it is an ordinary
    // syntax error.
    const std::vector<C> cases = {
        {R"({"a":1})", std::nullopt},
        {" [1] \n", std::nullopt},
        {R"(["\u0000"])", std::nullopt},  // an escaped NUL is an ordinary character
        {R"({"a":1})" + NUL, Kind::NulByte},
        {R"({"a":1})" + NUL + "{\"b\":2}", Kind::NulByte},
        {NUL + R"({"a":1})", Kind::NulByte},
        {"[\"a" + NUL + "b\"]", Kind::NulByte},
        {BOM + R"({"a":1})", Kind::ByteOrderMark},
        {" " + BOM + "1", Kind::Syntax},
        {R"({"a":1} x)", Kind::Syntax},
        {R"({"a":1,"a":2})", Kind::Duplicate},
    };
    for (const C& c : cases) {
        sj::StrictError error;
        const auto value = sj::read_strict(c.input, error);
        EXPECT_EQ(value.has_value(), !c.refused) << testing::PrintToString(c.input);
        if (c.refused) {
            EXPECT_EQ(error.kind, *c.refused) << testing::PrintToString(c.input);
            EXPECT_EQ(error.message.find("\"a\""), std::string::npos);  // positions only, never the text
        }
    }
    // Without the duplicate rule the last member counts.
    sj::StrictError error;
    const auto last = sj::read_strict(R"({"a":1,"a":2})", error, {.refuse_duplicates = false});
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["a"], 2);
}

TEST(StrictJsonTest, DepthCountsEachContainerWhateverTheInnermostValue) {
    const sj::StrictLimits limits{.refuse_duplicates = true, .max_depth = 64};
    for (char open : {'[', '{'}) {
        for (std::string_view innermost : {"", "1", "\"x\"", "null"}) {
            // 63, 64 and 65 sit on both sides of the limit, so an off-by-one shows up. A scalar
            // adds no level: 64 arrays around 1 are read, 65 are refused.
            for (std::size_t levels : {1u, 63u, 64u, 65u, 200u}) {
                sj::StrictError error;
                const bool read = sj::read_strict(nested(levels, innermost, open), error, limits).has_value();
                EXPECT_EQ(read, levels <= 64) << levels << " levels of " << open << " around `" << innermost << "`";
                if (!read) {
                    EXPECT_EQ(error.kind, sj::StrictError::Kind::TooDeep);
                }
            }
        }
    }
}

TEST(StrictJsonTest, EveryStrictReaderRefusesNulBytesAndByteOrderMarks) {
    rec::VaultMeta meta;
    meta.pin = {"pin", "aa", "bb", "cc"};
    const std::string record = rec::encode_vault_meta(meta);
    const std::string blob = R"({"v":1,"n":"000000000000000000000000","c":"00"})";
    const std::string release = R"({"version":"1.2.3","url":"https://example.org/p","signature":"s"})";

    struct Reader {
        const char* name;
        // Hides the different result types (optional, bool, variant) behind one bool.
        std::function<bool(const std::string&)> accepts;
        std::string valid;
    };
    const std::vector<Reader> readers = {
        {"vault record",
         [](const std::string& t) {
             std::string e;
             return rec::decode_vault_meta(t, e).has_value();
         },
         record},
        {"sealed secret", [](const std::string& t) { return sealed::is_sealed_blob(t); }, blob},
        {"update feed",
         [](const std::string& t) { return std::holds_alternative<updater::Release>(updater::parse_release(t)); },
         release},
    };
    for (const Reader& r : readers) {
        // The undamaged text must pass first, or the refusals below would prove nothing about the
        // added bytes.
        EXPECT_TRUE(r.accepts(r.valid)) << r.name;
        EXPECT_TRUE(r.accepts(r.valid + " \n")) << r.name;
        // A reader that stopped at the first NUL would see a valid document in the first three
        // inputs and accept them.
        for (const std::string& bad : {r.valid + NUL, r.valid + NUL + "junk", r.valid + NUL + r.valid, BOM + r.valid}) {
            EXPECT_FALSE(r.accepts(bad)) << r.name << ": " << testing::PrintToString(bad);
        }
    }
    // The record reader's message tells why, and never quotes the record.
    std::string error;
    // Positions count from zero, so a NUL appended to a record of 80 bytes is reported at byte 80,
    // the record's own size.
    EXPECT_FALSE(rec::decode_vault_meta(record + NUL, error));
    EXPECT_EQ(error, "a NUL byte at byte " + std::to_string(record.size()));
}

}  // namespace
