/*
 * Checks the table of signable networks: exact lookup by name, the scheme and derivation path of a
 * row, and the validation of an optional change and index pair. The tests run rows of cases
 * through the lookup and the path builder, where an empty result stands for a refused combination.
 * Cardano has no row in the table and gets its paths from two functions of its own.
 */
#include "security/signer_networks.hpp"

#include <gtest/gtest.h>

using namespace qarn_wallet_lib::security::signer_networks;

TEST(SignerNetworksTest, LookupIsExact) {
    EXPECT_EQ(NETWORKS.size(), 22u);
    // "cardano" gives no row here although is_known_network accepts it below, so a null row alone
    // does not mean an unknown network.
    for (const char* unknown : {"Ethereum", " ethereum", "ethereum ", "spark", "cardano", ""}) {
        EXPECT_EQ(find_network(unknown), nullptr) << unknown;
    }
    EXPECT_TRUE(is_known_network("cardano"));
    EXPECT_TRUE(is_known_network("linea"));
    EXPECT_FALSE(is_known_network("spark"));
    EXPECT_FALSE(is_known_network("Cardano"));
    ASSERT_NE(find_network("polkadot"), nullptr);
    EXPECT_EQ(scheme_text(find_network("polkadot")->scheme), "ed25519");
    EXPECT_EQ(scheme_text(find_network("tron")->scheme), "secp256k1_recoverable");
    EXPECT_EQ(scheme_text(find_network("xrp")->scheme), "secp256k1_ecdsa");
    for (const auto& row : NETWORKS) {
        const std::string_view t = row.path_template;
        // The first and last match agree when the placeholder occurs at most once; both are npos
        // when it is absent.
        EXPECT_EQ(t.find("{account}"), t.rfind("{account}")) << row.name;
        EXPECT_EQ(row.derivation == DerivationKind::Slip10Ed25519, row.scheme == SignatureScheme::Ed25519);
    }
}

TEST(SignerNetworksTest, DerivationPaths) {
    struct Case {
        const char* network;
        std::uint32_t account;
        std::optional<KeyPath> key_path;
        std::optional<std::string> path;
    };
    // A key path is taken only on account 0 of a UTXO network, where {1, 7} becomes the ending
    // /1/7. The builder sets no limit on the account: 4294967295 is written out as it stands.
    const Case cases[] = {
        {"ethereum", 3, std::nullopt, "m/44'/60'/0'/0/3"},
        {"base", 3, std::nullopt, "m/44'/60'/0'/0/3"},
        {"solana", 2, std::nullopt, "m/44'/501'/2'/0'"},
        {"sui", 0, std::nullopt, "m/44'/784'/0'/0'/0'"},
        {"bitcoin", 0, KeyPath{1, 7}, "m/84'/0'/0'/1/7"},
        {"dogecoin", 0, KeyPath{0, 0}, "m/44'/3'/0'/0/0"},
        {"litecoin", 0, KeyPath{1, 2147483647}, "m/84'/2'/0'/1/2147483647"},
        {"bitcoin", 1, KeyPath{0, 0}, std::nullopt},
        {"ethereum", 0, KeyPath{0, 0}, std::nullopt},
        {"solana", 0, KeyPath{0, 0}, std::nullopt},
        {"ethereum", 4294967295u, std::nullopt, "m/44'/60'/0'/0/4294967295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derivation_path(*find_network(c.network), c.account, c.key_path), c.path) << c.network;
    }
    EXPECT_EQ(derivation_path(*find_network("dogecoin"), 0, KeyPath{0, 0}),
              derivation_path(*find_network("dogecoin"), 0, std::nullopt));
    EXPECT_EQ(cardano_payment_path(5), "m/1852'/1815'/5'/0/0");
    EXPECT_EQ(cardano_stake_path(5), "m/1852'/1815'/5'/2/0");
}

TEST(SignerNetworksTest, KeyPathArguments) {
    struct Case {
        std::optional<std::uint32_t> change, index;
        bool refused;
        std::optional<KeyPath> path;
    };
    // Both values or neither must be given, with change at most 1 and index below 2^31. The
    // refused flag tells a bad pair from an absent one, since path is empty in both cases.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, std::nullopt},
        {1u, 2147483647u, false, KeyPath{1, 2147483647}},
        {0u, 0u, false, KeyPath{0, 0}},
        {2u, 0u, true, std::nullopt},
        {0u, 2147483648u, true, std::nullopt},
        {1u, std::nullopt, true, std::nullopt},
        {std::nullopt, 5u, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = key_path_from_args(c.change, c.index);
        EXPECT_EQ(r.refused, c.refused);
        EXPECT_EQ(r.path, c.path);
    }
}
