/*
 * Pins down the results callers of the configuration code rely on: the exact text of the content
 * security policy, which version strings parse and print back unchanged, the fixed values in the
 * generated application context, and the filling in of the update address. The tests share no
 * variables and each builds its own input.
 */
#include "config.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarn_wallet_lib::config;

TEST(ConfigTest, PolicyIsByteExact) {
    EXPECT_EQ(csp_string(default_csp()),
              "default-src 'self' ipc: app://localhost; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: https:; connect-src 'self' ipc: app://localhost https: wss:; "
              "font-src 'self' data:; frame-ancestors 'none'; base-uri 'self'; form-action 'none'; object-src 'none'");
}

TEST(ConfigTest, SemanticVersions) {
    const std::pair<const char*, const char*> good[] = {{"1.0.17", "1.0.17"},
                                                        {"0.0.0", "0.0.0"},
                                                        {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
                                                        {"10.20.30-alpha", "10.20.30-alpha"}};
    for (auto [text, back] : good) {
        auto v = parse_semver(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(v->to_string(), back);
    }
    // Each string breaks a rule of the version grammar: too few or too many number parts, a
    // leading zero, a part that is not a number, an empty part or suffix, or a character in front.
    // "1.0.0-01" fails because a numeric pre-release part may not start with zero either.
    for (const char* bad :
         {"", "1", "1.0", "1.0.17.1", "01.0.0", "1.0.x", "v1.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", " 1.0.0"})
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(ConfigTest, ContextHoldsTheFixedValues) {
    AppContext ctx = generate_context(qarn_wallet_lib::assets::embedded_table());
    EXPECT_EQ(ctx.package.version.to_string(), QARN_VERSION);
    EXPECT_EQ(ctx.config.identifier, "com.qarn.wallet");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const WindowConfig& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_FALSE(w.create);
    EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(1480.0, 920.0, 1024.0, 600.0));
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_EQ(ctx.config.deep_link_schemes, (std::vector<std::string>{"wc", "qarn"}));
    // Two number parts are not a full version, so building the context must throw instead of
    // returning one with a made-up version.
    EXPECT_THROW((void)generate_context(qarn_wallet_lib::assets::embedded_table(), "1.0"), std::runtime_error);
}

TEST(ConfigTest, UpdateEndpointPlaceholders) {
    EXPECT_EQ(expand_update_endpoint("https://r.example/desktop/{{target}}/{{arch}}/{{current_version}}", "1.0.17",
                                     "linux", "x86_64"),
              "https://r.example/desktop/linux/x86_64/1.0.17");
    // %7B and %7D are the percent-encoded forms of the braces, so a template that has been through
    // URL encoding must expand to the same address.
    EXPECT_EQ(expand_update_endpoint(
                  "https://r.example/desktop/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.17",
                  "linux", "x86_64"),
              "https://r.example/desktop/linux/x86_64/1.0.17");
}

}  // namespace
