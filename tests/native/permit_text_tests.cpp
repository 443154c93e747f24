#include "security/permit_text.hpp"

#include <gtest/gtest.h>

using namespace qarn_wallet_lib::security::permit_text;
using qarn_wallet_lib::security::signing_permit::PermitKind;

namespace {
const std::string P(SHOWN_LINE_PREFIX);
}

TEST(PermitTextTest, SanitiseLines) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Send 0.5 BTC to bc1q\xE2\x80\xA6xyz", "Send 0.5 BTC to bc1q\xE2\x80\xA6xyz"},
        {"Send\t\t0.5", "Send?0.5"},
        // A right-to-left override and an emoji: one run, one "?".
        {"\xE2\x80\xAE\xF0\x9F\x98\x80", "?"},
        // A "?" the page wrote does not join a run.
        {"a?\tb", "a??b"},
        {"   ", ""},
        {"  a   b  ", "a b"},
        // No-break space and zero-width space are not spaces: they are replaced, not collapsed.
        {"a\xC2\xA0"
         "b\xE2\x80\x8B"
         "c",
         "a?b?c"},
        {"\xCE\x8B\xCE\x86", "?\xCE\x86"},  // U+038B is a hole in the Greek range
        {"<b>&amp;</b>", "<b>&amp;</b>"},
        {"\xE2\x80\x8E  \xE2\x80\xBA\xC2\xA0"
         "fake",
         "? ?fake"},  // the prefix cannot be imitated
        {"\xFF"
         "x",
         "?x"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_permit_line(c.in), c.out) << c.in;

    const std::string long_line = "a" + std::string(200, 'b') + "c";
    const std::string cut = sanitize_permit_line(long_line);
    EXPECT_EQ(cut, "a" + std::string(78, 'b') + "\xE2\x80\xA6" + std::string(79, 'b') + "c");
    // Exactly 160 characters stay as they are.
    EXPECT_EQ(sanitize_permit_line(std::string(160, 'x')), std::string(160, 'x'));

    // A line of spaces is left out; a line of a tab is "?" and stays.
    EXPECT_EQ(sanitize_summary({"  ", "Swap", "\t", "x  y"}), (std::vector<std::string>{"Swap", "?", "x y"}));
}

TEST(PermitTextTest, WrapAtTheLastFittingSpace) {
    const std::string a53(53, 'a');
    EXPECT_EQ(wrap_permit_line(a53, 53), (std::vector<std::string>{P + a53}));
    // A space at position 53 ends the first piece and is dropped.
    const std::string spaced = a53 + " " + std::string(6, 'b');
    EXPECT_EQ(wrap_permit_line(spaced, 53), (std::vector<std::string>{P + a53, P + std::string(6, 'b')}));
    const std::string word(60, 'w');
    EXPECT_EQ(wrap_permit_line(word, 53),
              (std::vector<std::string>{P + std::string(53, 'w'), P + std::string(7, 'w')}));
    EXPECT_EQ(wrap_permit_line("ab cd ef", 5), (std::vector<std::string>{P + "ab cd", P + "ef"}));
    // A space at position 0 is never a break.
    EXPECT_EQ(wrap_permit_line("abc", 0), (std::vector<std::string>{P + "a", P + "b", P + "c"}));
    // Multi-byte characters count once each.
    const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3";
    EXPECT_EQ(wrap_permit_line(greek, 2).size(), 2u);
    EXPECT_EQ(count_wrapped_lines(std::vector<std::string>(13, std::string(160, 'x'))), 52u);
}

TEST(PermitTextTest, TitleAndText) {
    EXPECT_EQ(permit_dialog_title(PermitKind::Dapp, "solana", 1),
              "1 signature \xC2\xB7 solana \xC2\xB7 Confirm dApp request");
    EXPECT_EQ(permit_dialog_title(PermitKind::Swap, "polygon", 2),
              "2 signatures \xC2\xB7 EVM key \xC2\xB7 Confirm swap");
    const std::string text =
        permit_dialog_text("wallet-3", PermitKind::SwapTwoStep, "base", 6, {"Swap 1 ETH", std::string(60, 'x')});
    EXPECT_EQ(text,
              "Qarn Wallet will sign with:\n"
              "wallet-3 \xC2\xB7 EVM key (the same key on every EVM network) \xC2\xB7 up to 6 signatures \xC2\xB7 "
              "valid 15 min\n\n"
              "Details from the app (not verified by Qarn Wallet):\n" +
                  P + "Swap 1 ETH\n" + P + std::string(53, 'x') + "\n" + P + std::string(7, 'x'));
    EXPECT_NE(permit_dialog_text("wallet-1", PermitKind::Send, "bitcoin", 1, {"x"})
                  .find("bitcoin \xC2\xB7 up to 1 signature \xC2\xB7 valid 2 min"),
              std::string::npos);
}
