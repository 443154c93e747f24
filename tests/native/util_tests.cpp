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

}  // namespace
