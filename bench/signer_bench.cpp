// Key derivation and signing speed of the signer.
//
//   DeriveEveryPublicKey: every network row and Cardano for one wallet, from the
//     phrase each time, as the signer commands do (target: at most 50 ms).
//   Sign*: one signature with an already derived key (target: at most 100 us).
// bench/signer_compare.sh runs the signing cases next to @noble/curves in Node.
#include "crypto/hd/bip32.hpp"
#include "crypto/hd/cardano.hpp"
#include "crypto/hd/seed.hpp"
#include "crypto/hd/slip10.hpp"
#include "crypto/schemes.hpp"
#include "security/signer_networks.hpp"

#include <benchmark/benchmark.h>

#include <array>

namespace {

namespace hd = qarn_wallet_lib::crypto::hd;
namespace net = qarn_wallet_lib::security::signer_networks;
using namespace qarn_wallet_lib::crypto;

const char* PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Spreads the counter over the first eight bytes, lowest byte first, so distinct counters give
// distinct digests: 258 gives d[0] = 2 and d[1] = 1. The fixed last byte keeps the digest nonzero
// even for 0.
std::array<std::uint8_t, 32> digest_of(std::uint64_t i) {
    std::array<std::uint8_t, 32> d{};
    for (std::size_t k = 0; k < 8; ++k) d[k] = static_cast<std::uint8_t>(i >> (8 * k));
    d[31] = 0xa5;
    return d;
}

void DeriveEveryPublicKey(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& row : net::NETWORKS) {
            // Stays inside the row loop on purpose: moved out, the phrase-to-seed stretching would
            // be paid once instead of for each row.
            const auto seed = hd::mnemonic_to_seed(PHRASE);
            // Refers into seed, so seed must outlive it. std::get throws if seed holds another
            // alternative.
            const auto& s = std::get<qarn_wallet_lib::util::SecretBytes>(seed);
            // Dereferenced unchecked: each row must yield a path for these arguments.
            const auto path = *net::derivation_path(row, 0, std::nullopt);
            // Any kind other than Bip32Secp256k1 takes the Ed25519 branch, including one added
            // later.
            if (row.derivation == net::DerivationKind::Bip32Secp256k1) {
                benchmark::DoNotOptimize(hd::bip32_derive(s.span(), path));
            } else {
                benchmark::DoNotOptimize(hd::slip10_ed25519_derive(s.span(), path));
            }
        }
        benchmark::DoNotOptimize(hd::cardano_keys(PHRASE, 0));
    }
    // Fixed text, not counted: one key per row plus Cardano makes 23 only while NETWORKS has 22
    // rows.
    state.SetLabel("23 keys");
}
BENCHMARK(DeriveEveryPublicKey)->Unit(benchmark::kMillisecond);

// Derived on the first call and then shared by both secp256k1 benchmarks, which fetch it before
// their timed loops so that derivation stays out of the figures.
const hd::Secp256k1Key& secp_key() {
    static const hd::Secp256k1Key key = [] {
        const auto seed = hd::mnemonic_to_seed(PHRASE);
        return std::get<hd::Secp256k1Key>(
            hd::bip32_derive(std::get<qarn_wallet_lib::util::SecretBytes>(seed).span(), "m/84'/0'/0'/0/0"));
    }();
    return key;
}

void SignEcdsa(benchmark::State& state) {
    const auto& key = secp_key();
    // Restarts at 0 on each run, so runs of equal length sign the same digests. Building the
    // digest is part of the timed work.
    std::uint64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sign_ecdsa(key.secret.span(), digest_of(i++)));
}
BENCHMARK(SignEcdsa)->Unit(benchmark::kMicrosecond);

void SignRecoverable(benchmark::State& state) {
    const auto& key = secp_key();
    std::uint64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sign_recoverable(key.secret.span(), digest_of(i++)));
}
BENCHMARK(SignRecoverable)->Unit(benchmark::kMicrosecond);

void SignEd25519(benchmark::State& state) {
    const auto seed = hd::mnemonic_to_seed(PHRASE);
    // SLIP-0010 defines only hardened children for Ed25519, hence the apostrophe on each step.
    const auto key = std::get<hd::Ed25519Key>(
        hd::slip10_ed25519_derive(std::get<qarn_wallet_lib::util::SecretBytes>(seed).span(), "m/44'/501'/0'/0'"));
    std::uint64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sign_ed25519(key.secret.span(), digest_of(i++)));
}
BENCHMARK(SignEd25519)->Unit(benchmark::kMicrosecond);

void SignCardano(benchmark::State& state) {
    const auto keys = std::get<hd::CardanoAccountKeys>(hd::cardano_keys(PHRASE, 0));
    std::uint64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sign_cardano(keys.payment, digest_of(i++)));
}
BENCHMARK(SignCardano)->Unit(benchmark::kMicrosecond);

}  // namespace
