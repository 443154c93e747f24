/*
 * Checks the UTF-8 helpers on broken and valid text. Broken input goes through the scalar walk,
 * the repair and the validity check, which must disagree with each other only in how they count
 * errors. Valid scalars are encoded and read back, and trimming must remove white space without
 * cutting into or joining up neighbouring bytes.
 */
#include "util/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace util = qarn_wallet_lib::util;

const std::string R = "\xEF\xBF\xBD";

// Each broken input once, with both readings: one U+FFFD per byte for the scalar
// walk, one per maximal subpart for the repair.
struct BrokenCase {
    const char* what;
    std::string in;
    std::size_t scalars;   // next_utf8_scalar steps
    std::string repaired;  // replace_invalid_utf8
};

TEST(Utf8Test, BrokenSequencesReadOnePerByteOrOnePerMaximalSubpart) {
    // For F0 9F 98 z the walk takes four steps, three U+FFFD and z, while the repair sees one cut
    // sequence and writes a single U+FFFD. In ED A0 80 the second byte can never follow ED, so no
    // two bytes belong together and both readings give three.
    const std::vector<BrokenCase> cases = {
        {"stray continuation", "a\x80z", 3, "a" + R + "z"},
        {"C0/C1 overlong lead", "\xC0\xAF", 2, R + R},
        {"E0 overlong", "\xE0\x80\xAF", 3, R + R + R},
        {"surrogate", "\xED\xA0\x80", 3, R + R + R},
        {"F0 overlong", "\xF0\x80\x80\x80", 4, R + R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4, R + R + R + R},
        {"F5 lead", "\xF5\x80", 2, R + R},
        {"cut short at the end", "x\xE2\x82", 3, "x" + R},
        {"cut short before ASCII", "\xF0\x9F\x98z", 4, R + "z"},
        {"cut short before a lead", "\xE2\x82\xC3\xA9", 3, R + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < c.in.size(); ++n) {
            const std::size_t before = i;
            const char32_t cp = util::next_utf8_scalar(c.in, i);
            EXPECT_GT(i, before) << c.what;
            // No input here contains an encoded U+FFFD, so this value means a broken byte, and
            // exactly one byte must be consumed.
            if (cp == 0xFFFD) {
                EXPECT_EQ(i, before + 1) << c.what;
            }
        }
        EXPECT_EQ(n, c.scalars) << c.what;
        EXPECT_EQ(util::replace_invalid_utf8(c.in), c.repaired) << c.what;
        EXPECT_FALSE(util::is_valid_utf8(c.in)) << c.what;
    }
}

TEST(Utf8Test, ValidTextDecodesAndRoundTrips) {
    // Boundaries of each length, a literal U+FFFD and the largest scalar.
    const std::vector<char32_t> scalars = {0x0,    0x7F,   0x80,   0x7FF,   0x800,   0xD7FF,
                                           0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
    std::string text;
    for (const char32_t c : scalars) util::append_utf8(text, c);
    EXPECT_EQ(text.size(), 1u + 1 + 2 + 2 + 3 + 3 + 3 + 3 + 3 + 4 + 4);
    EXPECT_TRUE(util::is_valid_utf8(text));
    EXPECT_EQ(util::replace_invalid_utf8(text), text);
    std::vector<char32_t> decoded;
    for (std::size_t i = 0; i < text.size();) {
        const util::Utf8Sequence seq = util::read_utf8_sequence(text, i);
        // The valid flag tells the literal U+FFFD in the list from an error. ASSERT leaves the
        // test at the first failure, before its length is used to step on.
        ASSERT_TRUE(seq.valid);
        decoded.push_back(seq.scalar);
        i += seq.length;
    }
    EXPECT_EQ(decoded, scalars);
}

TEST(Utf8Test, TrimRemovesWhiteSpaceScalarsOnlyAtTheEnds) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
    struct Case {
        std::string in, out;
    };
    // The rows with stray 80 bytes guard the search from the end: U+3000 is E3 80 80, so its last
    // bytes look just like the strays beside it, which must stay.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n", ""},
        {nbsp + "a b" + ideographic + nel, "a b"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},                // U+FEFF is not white space
        {" \x85 ", "\x85"},   // a stray continuation byte is no NEL
        {"a\xC2 ", "a\xC2"},  // a cut lead before the space stays
        {"a\x80\x80\x80" + ideographic, "a\x80\x80\x80"},
        {ideographic + "\x80", "\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::trim_unicode_white_space(c.in), c.out) << c.in;

    EXPECT_EQ(util::trim_leading_unicode_white_space(nbsp + " a " + nbsp), "a " + nbsp);
    // The broken lead byte stops the trimming at once, so the space behind it stays.
    EXPECT_EQ(util::trim_leading_unicode_white_space("\xC2 a"), "\xC2 a");
}

}  // namespace
