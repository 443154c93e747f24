// Shared fixture of the vault-area tests: an in-memory credential store, a
// fresh session, cheap key derivation and free confirmation guards.
#pragma once

#include "platform/log.hpp"
#include "platform/secret_store.hpp"
#include "security/confirm_dialog.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/record.hpp"
#include "security/vault/session.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qarn_vault_test {

namespace cs = qarn_wallet_lib::security::vault::credential_store;
namespace rec = qarn_wallet_lib::security::vault::record;
namespace session = qarn_wallet_lib::security::vault::session;
namespace cd = qarn_wallet_lib::security::confirm_dialog;
using qarn_wallet_lib::util::SecretString;

inline rec::KdfParams cheap_params() { return {"argon2id", 8, 1, 1}; }

inline void free_guard(cd::ConfirmGuard& g) {
    std::lock_guard l(g.mutex);
    g.cooldown_until.reset();
    g.open = false;
}

class VaultFixture : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<qarn_wallet_lib::platform::MemoryCredentialBackend>();
        cs::install_credential_backend(backend);
        cs::reset_secret_store_for_tests();
        session::reset_session_for_tests();
        rec::reset_lockout_mirror();
        rec::set_create_kdf_params_for_tests(cheap_params());
        free_guard(cd::ERASE_CONFIRM_GUARD);
        free_guard(cd::REVEAL_CONFIRM_GUARD);
        app.fake_dialogs.before_answer = [this] { app.fake_clock.advance(std::chrono::seconds(1)); };
        qarn_wallet_lib::log::set_test_sink([this](qarn_wallet_lib::log::Level, std::string_view, std::string_view m) {
            std::lock_guard l(log_mutex);
            log_lines.emplace_back(m);
        });
    }
    void TearDown() override {
        qarn_wallet_lib::log::set_test_sink({});
        rec::set_create_kdf_params_for_tests(std::nullopt);
        cs::reset_secret_store_for_tests();
        session::reset_session_for_tests();
    }

    static std::string target(std::string_view account) {
        return std::string(account) + ".com.qarn.wallet." + std::string(account);
    }
    /// Stages raw text under an account, as a restart would find it.
    void stage(std::string_view account, std::string_view text) {
        backend->put_raw(target(account), text);
        cs::reset_secret_store_for_tests();
    }
    std::optional<std::string> stored(std::string_view account) const { return backend->raw(target(account)); }
    bool logged(std::string_view needle) {
        std::lock_guard l(log_mutex);
        for (const auto& line : log_lines) {
            if (line.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    void unlock_with_random_key() {
        std::array<std::uint8_t, 32> k{};
        ASSERT_TRUE(rec::random_bytes(k));
        session::store_session_key(session::Key32(k));
    }

    qarn_test::FakeApp app;
    std::shared_ptr<qarn_wallet_lib::platform::MemoryCredentialBackend> backend;
    std::mutex log_mutex;
    std::vector<std::string> log_lines;
};

}  // namespace qarn_vault_test
