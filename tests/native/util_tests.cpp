#include "support/fake_app.hpp"
#include "util/secure.hpp"

#include <gtest/gtest.h>

namespace {

struct Counter {
    int n = 0;
};

TEST(StateRegistryTest, RegisteredStateIsFoundByType) {
    qarn_test::FakeApp app;
    app.states().manage<Counter>().n = 7;
    EXPECT_EQ(app.state<Counter>().n, 7);
    EXPECT_EQ(app.states().try_get<int>(), nullptr);
}

TEST(SecretBytesTest, MoveLeavesSourceEmptyAndCloneCopies) {
    qarn_wallet_lib::util::SecretBytes a(4);
    a[0] = 9;
    auto b = a.clone();
    auto c = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c[0], 9);
    EXPECT_EQ(b[0], 9);
}

// A PIN fits the string's own buffer: a move copies it out and must not leave it behind.
TEST(SecretStringTest, AMoveLeavesNoCopyOfAShortSecret) {
    using qarn_wallet_lib::util::SecretString;
    const auto holds_nothing = [](const std::string& s) {
        const char* p = s.data();
        for (std::size_t i = 0; i <= s.capacity(); ++i)
            if (p[i] != '\0') return false;
        return true;
    };
    std::string typed = "482913";
    SecretString a(std::move(typed));
    EXPECT_TRUE(holds_nothing(typed));
    SecretString b(std::move(a));
    EXPECT_EQ(b.view(), "482913");
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(holds_nothing(a.mut()));
    SecretString c;
    c = std::move(b);
    EXPECT_EQ(c.view(), "482913");
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(holds_nothing(b.mut()));
}

}  // namespace
