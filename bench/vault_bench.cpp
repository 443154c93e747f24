// The cost of vault_unlock against one bare Argon2id run with the same
// parameters (64 MiB, 3 passes, 1 lane): the unlock should cost no more than
// the key derivation it cannot avoid (target: at most 1.05 times the bare call).
#include "bench_app.hpp"
#include "commands/vault.hpp"
#include "platform/app.hpp"
#include "platform/secret_store.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/session.hpp"

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <memory>

namespace {

namespace platform = qarn_wallet_lib::platform;
namespace vault = qarn_wallet_lib::commands::vault;
namespace cs = qarn_wallet_lib::security::vault::credential_store;
using qarn_wallet_lib::util::SecretString;

// The vault commands only read the clock of their application.
using BenchApp = qarn_bench::BenchApp<>;

BenchApp& app_with_vault() {
    static BenchApp app;
    static bool created = [] {
        cs::install_credential_backend(std::make_shared<platform::MemoryCredentialBackend>());
        return vault::vault_create(app, SecretString(std::string("123456")), {}).is_ok();
    }();
    if (!created) std::abort();
    return app;
}

// The implementation the vault uses for one-lane records.
void BM_BareArgon2id(benchmark::State& state) {
    const std::string pin = "123456";
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> out{};
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    for (auto _ : state) {
        if (crypto_pwhash_argon2id(out.data(), out.size(), pin.data(), pin.size(), salt.data(), 3, 65536u * 1024u,
                                   crypto_pwhash_ALG_ARGON2ID13) != 0) {
            state.SkipWithError("argon2id failed");
        }
        benchmark::DoNotOptimize(out);
    }
}

// The reference implementation, used for records with more than one lane.
void BM_ReferenceArgon2id(benchmark::State& state) {
    const std::string pin = "123456";
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        if (argon2id_hash_raw(3, 65536, 1, pin.data(), pin.size(), salt.data(), salt.size(), out.data(), out.size()) !=
            ARGON2_OK) {
            state.SkipWithError("argon2 failed");
        }
        benchmark::DoNotOptimize(out);
    }
}

void BM_VaultUnlock(benchmark::State& state) {
    auto& app = app_with_vault();
    for (auto _ : state) {
        auto outcome = vault::vault_unlock(app, SecretString(std::string("123456")));
        if (!outcome.is_ok()) state.SkipWithError("unlock failed");
    }
}

BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReferenceArgon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
