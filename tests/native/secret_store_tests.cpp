#include "platform/log.hpp"
#include "platform/secret_store.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace cs = qarn_wallet_lib::security::vault::credential_store;
namespace session = qarn_wallet_lib::security::vault::session;
using qarn_wallet_lib::commands::errors::SecureKeyError;
using qarn_wallet_lib::platform::MemoryCredentialBackend;
using qarn_wallet_lib::util::SecretString;

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<MemoryCredentialBackend>();
        cs::install_credential_backend(backend);
        cs::reset_secret_store_for_tests();
    }
    void TearDown() override { cs::reset_secret_store_for_tests(); }

    static std::string read_text(std::string_view account) {
        auto r = cs::secure_key_read(account);
        EXPECT_TRUE(r.ok());
        if (!r.ok() || !r.value()) return "<none>";
        return std::string(r.value()->view());
    }

    std::shared_ptr<MemoryCredentialBackend> backend;
};

TEST_F(SecretStoreTest, AbsentThenWrittenThenCachedThenDeleted) {
    EXPECT_EQ(read_text("installation-key"), "<none>");
    EXPECT_FALSE(cs::secret_cache_holds("installation-key"));
    EXPECT_EQ(backend->reads(), 1);

    ASSERT_TRUE(cs::secure_key_write("installation-key", SecretString(std::string("k1"))).ok());
    const std::string target = "installation-key.com.qarn.wallet.installation-key";
    EXPECT_EQ(backend->raw(target), "k1");
    EXPECT_EQ(backend->user_of(target), "installation-key");
    EXPECT_EQ(read_text("installation-key"), "k1");
    EXPECT_EQ(backend->reads(), 1) << "the written secret is answered from memory";

    ASSERT_TRUE(cs::secure_key_delete("installation-key").ok());
    ASSERT_TRUE(cs::secure_key_delete("installation-key").ok()) << "deleting nothing succeeds";
    EXPECT_EQ(read_text("installation-key"), "<none>");
}

TEST_F(SecretStoreTest, TemporaryAccountsStayInMemory) {
    ASSERT_TRUE(cs::secure_key_write("onboarding-temp-1f2e", SecretString(std::string("words"))).ok());
    EXPECT_EQ(backend->writes(), 0);
    EXPECT_EQ(read_text("onboarding-temp-1f2e"), "words");
    cs::reset_secret_store_for_tests();  // as a restart
    EXPECT_EQ(read_text("onboarding-temp-1f2e"), "<none>");
    EXPECT_EQ(backend->reads(), 0);

    for (const std::string account : {"onboarding-temp", "Onboarding-temp-1"}) {
        ASSERT_TRUE(cs::secure_key_write(account, SecretString(std::string("x"))).ok());
    }
    EXPECT_EQ(backend->writes(), 2);

    ASSERT_TRUE(cs::secure_key_write("onboarding-temp-aa", SecretString(std::string("w"))).ok());
    cs::wipe_temp_secrets();
    EXPECT_EQ(read_text("onboarding-temp-aa"), "<none>");
}

TEST_F(SecretStoreTest, SecretLengthLimitCountsUtf16Units) {
    ASSERT_TRUE(cs::secure_key_write("a", SecretString(std::string("old"))).ok());
    auto refused = cs::secure_key_write("a", SecretString(std::string(1281, 'x')));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              SecureKeyError::keyring("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"));
    EXPECT_EQ(read_text("a"), "old");
    EXPECT_EQ(backend->writes(), 1);

    EXPECT_TRUE(cs::secure_key_write("a", SecretString(std::string(1280, 'x'))).ok());

    // U+1F600 is one scalar value but two UTF-16 units: 640 of them fill the blob.
    std::string emoji;
    for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(cs::secure_key_write("b", SecretString(emoji)).ok());
    cs::reset_secret_store_for_tests();
    EXPECT_EQ(read_text("b"), emoji);
    EXPECT_FALSE(cs::secure_key_write("b", SecretString(emoji + "x")).ok());
}

TEST_F(SecretStoreTest, StoreFailuresMapToKinds) {
    backend->put_raw("bad.com.qarn.wallet.bad", "\xff\xfe");
    auto undecodable = cs::secure_key_read("bad");
    ASSERT_FALSE(undecodable.ok());
    EXPECT_EQ(undecodable.error(), SecureKeyError::keyring("Data is not UTF-8 encoded"));
    EXPECT_FALSE(cs::secret_cache_holds("bad"));

    EXPECT_EQ(cs::map_keyring_error({"Couldn't access platform secure storage: libsecret: no bus"}).kind,
              SecureKeyError::Kind::KeyringUnavailable);
    EXPECT_EQ(cs::map_keyring_error({"Platform secure storage failure: D-Bus Secret Service gone"}).kind,
              SecureKeyError::Kind::KeyringUnavailable);
    EXPECT_EQ(cs::map_keyring_error({"Platform secure storage failure: Windows error code 5"}).kind,
              SecureKeyError::Kind::Keyring);

    ASSERT_TRUE(cs::secure_key_write("c", SecretString(std::string("v"))).ok());
    backend->fail_with("Platform secure storage failure: Windows error code 5");
    EXPECT_FALSE(cs::secure_key_write("c", SecretString(std::string("w"))).ok());
    EXPECT_TRUE(cs::secret_cache_holds("c")) << "a failed write keeps the cache";
    EXPECT_FALSE(cs::secure_key_delete("c").ok());
    EXPECT_FALSE(cs::secret_cache_holds("c")) << "a failed delete still drops the cache entry";
}

TEST_F(SecretStoreTest, ConcurrentFirstReadsReadTheStoreOnce) {
    backend->put_raw("k.com.qarn.wallet.k", "v");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(read_text("k"), "v"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(backend->reads(), 1);
}

TEST(SessionKeyTest, Lifecycle) {
    session::reset_session_for_tests();
    EXPECT_FALSE(session::vault_is_unlocked());
    std::array<std::uint8_t, 32> a{};
    a.fill(1);
    session::store_session_key(session::Key32(a));
    EXPECT_TRUE(session::vault_is_unlocked());
    a.fill(2);
    session::store_session_key(session::Key32(a));
    auto copy = session::session_key_copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->data()[0], 2);
    session::clear_session_key();
    EXPECT_FALSE(session::vault_is_unlocked());

    session::shutdown_session_key();
    session::store_session_key(session::Key32(a));
    EXPECT_FALSE(session::vault_is_unlocked()) << "no key is kept after the exit hook";
    session::reset_session_for_tests();
}

// The real Secret Service: a throwaway D-Bus session and keyring in a throwaway
// HOME; one process writes, a fresh process reads the secret back.
TEST(SecretServiceTest, SecretSurvivesAFreshProcess) {
    const char* child = std::getenv("QARN_SECRET_CHILD");
    if (child != nullptr) GTEST_SKIP() << "child run";
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
        GTEST_SKIP() << "no D-Bus session tools or keyring daemon";
    }
    const auto home = std::filesystem::temp_directory_path() / ("qarn-keyring-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SecretServiceChild.*";
    const std::string cmd =
        "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() +
        "/.local/share' dbus-run-session -- sh -c '"
        "printf \"\\n\" | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1; "
        "QARN_SECRET_CHILD=write \"$0\" " + filter + " >/dev/null && "
        "QARN_SECRET_CHILD=read \"$0\" " + filter + "' '" + exe + "' > '" + home.string() + "/out.txt' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string out;
    if (FILE* f = std::fopen((home / "out.txt").c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
        std::fclose(f);
    }
    std::error_code ignored;  // the daemon may still be removing its socket
    std::filesystem::remove_all(home, ignored);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("PASSED"), std::string::npos) << out;
}

// Without a reachable Secret Service every operation answers keyring_unavailable;
// nothing falls back to memory.
TEST(SecretServiceTest, UnreachableServiceIsKeyringUnavailable) {
    if (std::getenv("QARN_SECRET_CHILD") != nullptr) GTEST_SKIP() << "child run";
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qarn-bus QARN_SECRET_CHILD=unreachable '" +
                            exe + "' --gtest_filter=SecretServiceChild.* >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(SecretServiceChild, WriteOrRead) {
    const char* child = std::getenv("QARN_SECRET_CHILD");
    if (child == nullptr) GTEST_SKIP() << "only run by SecretServiceTest";
    cs::install_credential_backend(qarn_wallet_lib::platform::make_secret_service_backend());
    EXPECT_EQ(cs::credential_backend()->storage_class(), "software_keystore");
    if (std::string(child) == "unreachable") {
        auto w = cs::secure_key_write("installation-key", SecretString(std::string("x")));
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error().kind, SecureKeyError::Kind::KeyringUnavailable) << w.error().debug_string();
        auto r = cs::secure_key_read("installation-key");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, SecureKeyError::Kind::KeyringUnavailable) << r.error().debug_string();
    } else if (std::string(child) == "write") {
        auto w = cs::secure_key_write("installation-key", SecretString(std::string("key \xF0\x9F\x98\x80 text")));
        ASSERT_TRUE(w.ok()) << w.error().debug_string();
        ASSERT_TRUE(cs::secure_key_write("to-delete", SecretString(std::string("x"))).ok());
        ASSERT_TRUE(cs::secure_key_delete("to-delete").ok());
        ASSERT_TRUE(cs::secure_key_delete("never-written").ok());
    } else {
        auto r = cs::secure_key_read("installation-key");
        ASSERT_TRUE(r.ok()) << r.error().debug_string();
        ASSERT_TRUE(r.value());
        EXPECT_EQ(r.value()->view(), "key \xF0\x9F\x98\x80 text");
        auto gone = cs::secure_key_read("to-delete");
        ASSERT_TRUE(gone.ok());
        EXPECT_FALSE(gone.value());
    }
}

}  // namespace
