/*
 * Exercises the credential store and the session key, first in memory and then against a real or
 * faked Secret Service on D-Bus. The in-process tests install a backend, reset the store's
 * process-wide state and go through the secure_key functions, checking results, cache and backend
 * counters. The SecretServiceTest cases restart this same executable with QARN_SECRET_CHILD set
 * and a filter for SecretServiceChild, whose single test picks its role from that variable.
 * Backend, answer limit and session key are shared by the whole process, so tests set up or
 * restore what they depend on.
 */
#include "platform/log.hpp"
#include "platform/secret_store.hpp"
#include "security/vault/credential_store.hpp"
#include "security/vault/session.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

namespace {

namespace cs = qarn_wallet_lib::security::vault::credential_store;
namespace session = qarn_wallet_lib::security::vault::session;
using qarn_wallet_lib::commands::errors::SecureKeyError;
using qarn_wallet_lib::platform::MemoryCredentialBackend;
using qarn_wallet_lib::util::SecretString;

std::string read_secret(std::string_view account) {
    auto r = cs::secure_key_read(account);
    if (!r.ok()) return "<error " + r.error().debug_string() + ">";
    if (!r.value()) return "<none>";
    return std::string(r.value()->view());
}

// Gives each test a new in-memory backend, so the read and write counts start from zero, and
// resets the store before and after. The fixture shares ownership of the backend with the store
// and can therefore plant raw entries, inject failures and read the counters.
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
    // Absence is not cached: the lookup reached the backend once and left no entry behind.
    EXPECT_FALSE(cs::secret_cache_holds("installation-key"));
    EXPECT_EQ(backend->reads(), 1);

    ASSERT_TRUE(cs::secure_key_write("installation-key", SecretString(std::string("k1"))).ok());
    // The target name is the account, then ".com.qarn.wallet.", then the account again; the other
    // tests plant raw entries under the same pattern, such as "k.com.qarn.wallet.k" for account
    // "k".
    const std::string target = "installation-key.com.qarn.wallet.installation-key";
    EXPECT_EQ(backend->raw(target), "k1");
    EXPECT_EQ(backend->user_of(target), "installation-key");
    EXPECT_EQ(read_text("installation-key"), "k1");
    EXPECT_EQ(backend->reads(), 1) << "the written secret is answered from memory";

    ASSERT_TRUE(cs::secure_key_delete("installation-key").ok());
    ASSERT_TRUE(cs::secure_key_delete("installation-key").ok()) << "deleting nothing succeeds";
    EXPECT_EQ(read_text("installation-key"), "<none>");
}

// Accounts starting with "onboarding-temp-" bypass the backend for writes and reads alike, so they
// are gone once memory is cleared.
TEST_F(SecretStoreTest, TemporaryAccountsStayInMemory) {
    ASSERT_TRUE(cs::secure_key_write("onboarding-temp-1f2e", SecretString(std::string("words"))).ok());
    EXPECT_EQ(backend->writes(), 0);
    EXPECT_EQ(read_text("onboarding-temp-1f2e"), "words");
    cs::reset_secret_store_for_tests();  // as a restart
    EXPECT_EQ(read_text("onboarding-temp-1f2e"), "<none>");
    // Still zero after two reads, the second of which found nothing: a missing temporary account
    // is not looked up in the backend either.
    EXPECT_EQ(backend->reads(), 0);

    // Near misses of the prefix, one lacking the final hyphen and one with a capital letter, count
    // as ordinary accounts. Each reaches the backend, which gives the two writes expected below.
    for (const std::string account : {"onboarding-temp", "Onboarding-temp-1"}) {
        ASSERT_TRUE(cs::secure_key_write(account, SecretString(std::string("x"))).ok());
    }
    EXPECT_EQ(backend->writes(), 2);

    ASSERT_TRUE(cs::secure_key_write("onboarding-temp-aa", SecretString(std::string("w"))).ok());
    cs::wipe_temp_secrets();
    EXPECT_EQ(read_text("onboarding-temp-aa"), "<none>");
}

// The limit is 2560 bytes of UTF-16, that is 1280 units of two bytes. 1281 ASCII letters are
// therefore refused and 1280 accepted, whatever their length in UTF-8.
TEST_F(SecretStoreTest, SecretLengthLimitCountsUtf16Units) {
    ASSERT_TRUE(cs::secure_key_write("a", SecretString(std::string("old"))).ok());
    auto refused = cs::secure_key_write("a", SecretString(std::string(1281, 'x')));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error(),
        SecureKeyError::keyring("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"));
    // The refusal comes before the backend is touched: the old value still reads back and the
    // write count stays at the one from the first call.
    EXPECT_EQ(read_text("a"), "old");
    EXPECT_EQ(backend->writes(), 1);

    EXPECT_TRUE(cs::secure_key_write("a", SecretString(std::string(1280, 'x'))).ok());

    // U+1F600 is one scalar value but two UTF-16 units: 640 of them fill the blob.
    std::string emoji;
    for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_TRUE(cs::secure_key_write("b", SecretString(emoji)).ok());
    // Clears memory as a restart would, so that the comparison covers what the backend kept and
    // not a cached copy.
    cs::reset_secret_store_for_tests();
    EXPECT_EQ(read_text("b"), emoji);
    // The 640 emoji already take 1280 units, so one more letter makes 1281 and is refused.
    EXPECT_FALSE(cs::secure_key_write("b", SecretString(emoji + "x")).ok());
}

TEST_F(SecretStoreTest, StoreFailuresMapToKinds) {
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8. The read must report that as an error
    // and must not cache the entry.
    backend->put_raw("bad.com.qarn.wallet.bad", "\xff\xfe");
    auto undecodable = cs::secure_key_read("bad");
    ASSERT_FALSE(undecodable.ok());
    EXPECT_EQ(undecodable.error(), SecureKeyError::keyring("Data is not UTF-8 encoded"));
    EXPECT_FALSE(cs::secret_cache_holds("bad"));

    EXPECT_EQ(cs::map_keyring_error({"Couldn't access platform secure storage: libsecret: no bus"}).kind,
              SecureKeyError::Kind::KeyringUnavailable);
    // The prefix "Platform secure storage failure" does not settle the kind: with the D-Bus Secret
    // Service named as gone it means unavailable, with a plain error code it is an ordinary
    // keyring error.
    EXPECT_EQ(cs::map_keyring_error({"Platform secure storage failure: D-Bus Secret Service gone"}).kind,
              SecureKeyError::Kind::KeyringUnavailable);
    EXPECT_EQ(cs::map_keyring_error({"Platform secure storage failure: Windows error code 5"}).kind,
              SecureKeyError::Kind::Keyring);

    ASSERT_TRUE(cs::secure_key_write("c", SecretString(std::string("v"))).ok());
    // From here the backend fails, while both it and the cache hold "v" from the successful write.
    // The failed write must leave that entry alone, and the failed delete must remove it from the
    // cache even though the store may still have it.
    backend->fail_with("Platform secure storage failure: Windows error code 5");
    EXPECT_FALSE(cs::secure_key_write("c", SecretString(std::string("w"))).ok());
    EXPECT_TRUE(cs::secret_cache_holds("c")) << "a failed write keeps the cache";
    EXPECT_FALSE(cs::secure_key_delete("c").ok());
    EXPECT_FALSE(cs::secret_cache_holds("c")) << "a failed delete still drops the cache entry";
}

// Eight threads ask for a secret that is not cached yet. A count of one means the others took the
// value fetched by the first and did not start a lookup of their own.
TEST_F(SecretStoreTest, ConcurrentFirstReadsReadTheStoreOnce) {
    backend->put_raw("k.com.qarn.wallet.k", "v");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(read_text("k"), "v"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(backend->reads(), 1);
}

// A credential store that holds every call until it is released; it may or may
// not give up on a stop request.
class StallingBackend final : public qarn_wallet_lib::platform::CredentialBackend {
public:
    explicit StallingBackend(bool honours_stop) : m_honours_stop(honours_stop) {}
    qarn_wallet_lib::platform::CredentialRead read(const qarn_wallet_lib::platform::CredentialAddress& at,
                                                   std::stop_token stop) override {
        // hold() has let go of the mutex by the time it returns, so the inner backend runs without
        // it. A cancelled call returns here and never touches the inner store.
        if (auto failure = hold(stop)) return *failure;
        return inner.read(at, stop);
    }
    std::optional<qarn_wallet_lib::platform::CredentialFailure> write(
        const qarn_wallet_lib::platform::CredentialAddress& at, std::string_view secret,
        std::stop_token stop) override {
        if (auto failure = hold(stop)) return failure;
        return inner.write(at, secret, stop);
    }
    std::optional<qarn_wallet_lib::platform::CredentialFailure> remove(
        const qarn_wallet_lib::platform::CredentialAddress& at, std::stop_token stop) override {
        if (auto failure = hold(stop)) return failure;
        return inner.remove(at, stop);
    }
    std::string_view storage_class() const override { return "software_keystore"; }

    void release() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the change
            // and then sleep through the notification. Nothing sets it back: once released, a
            // backend lets every later call straight through.
            std::lock_guard l(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    int held() const {
        std::lock_guard l(m_mutex);
        return m_held;
    }
    MemoryCredentialBackend inner;

private:
    // Blocks the calling thread and returns nothing once the backend is released, or a failure if
    // a stop request ended the wait. With m_honours_stop false a stop request does not satisfy the
    // condition, so only release() ends the call.
    std::optional<qarn_wallet_lib::platform::CredentialFailure> hold(const std::stop_token& stop) {
        std::unique_lock l(m_mutex);
        ++m_held;
        std::stop_callback wake(stop, [this] { m_cv.notify_all(); });
        m_cv.wait(l, [&] { return m_released || (m_honours_stop && stop.stop_requested()); });
        // Still under the lock, so this tells which condition ended the wait. Release wins when
        // both hold. The message has the prefix that map_keyring_error turns into
        // KeyringUnavailable.
        if (!m_released)
            return qarn_wallet_lib::platform::CredentialFailure{
                "Couldn't access platform secure storage: libsecret: cancelled"};
        return std::nullopt;
    }
    const bool m_honours_stop;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    bool m_released = false;
    int m_held = 0;
};

TEST(SecretStoreLimitTest, AStoreThatNeverAnswersCostsEachCallTheLimit) {
    using namespace std::chrono_literals;
    for (const bool honours_stop : {true, false}) {
        SCOPED_TRACE(honours_stop ? "the call is cancelled" : "the call ignores the stop");
        // Each round needs its own backend, since the release at the end of a round is permanent.
        auto backend = std::make_shared<StallingBackend>(honours_stop);
        cs::install_credential_backend(backend);
        cs::reset_secret_store_for_tests();
        cs::set_keyring_answer_limit(50ms);

        auto r = cs::secure_key_read("installation-key");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, SecureKeyError::Kind::KeyringUnavailable);
        // The same text is expected in both rounds. When the backend gives up and returns its own
        // "cancelled" failure, the caller still sees the message about the limit, with the
        // operation in brackets.
        EXPECT_NE(r.error().debug_string().find("the keyring did not answer within 50 ms (read)"), std::string::npos)
            << r.error().debug_string();
        // Callers wait side by side, none behind a lock held by another.
        std::vector<std::thread> callers;
        // Atomic because the four caller threads increment it at the same time.
        std::atomic<int> unavailable{0};
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&] {
                auto w = cs::secure_key_write("k", SecretString(std::string("v")));
                if (!w.ok() && w.error().kind == SecureKeyError::Kind::KeyringUnavailable) ++unavailable;
            });
        }
        for (auto& t : callers) t.join();
        EXPECT_EQ(unavailable.load(), 4);
        // A write that ran into the limit must not leave its value in the cache, where later reads
        // would take it for stored.
        EXPECT_FALSE(cs::secret_cache_holds("k"));

        // Once the store answers, the next call works.
        backend->release();
        // With 50 ms a slow machine could miss the limit even though the store now answers, so the
        // limit is raised before the call that has to succeed.
        cs::set_keyring_answer_limit(std::chrono::seconds(60));
        ASSERT_TRUE(cs::secure_key_write("installation-key", SecretString(std::string("s"))).ok());
        EXPECT_EQ(read_secret("installation-key"), "s");
    }
    // The limit applies to the whole process, so tests that run later would otherwise inherit the
    // raised one.
    cs::set_keyring_answer_limit(cs::KEYRING_ANSWER_LIMIT);
}

TEST(SecretStoreLimitTest, KeyringFailuresAreKeyringAndUnreachableOnesUnavailable) {
    // The texts the Secret Service backend writes: a D-Bus or I/O failure, and a
    // failure the keyring itself reported.
    EXPECT_EQ(cs::map_keyring_error({"Couldn't access platform secure storage: libsecret: Timeout was reached"}).kind,
              SecureKeyError::Kind::KeyringUnavailable);
    // Here the keyring was reached and refused the request itself, which counts as an ordinary
    // keyring error and not as an unavailable one.
    EXPECT_EQ(
        cs::map_keyring_error({"Platform secure storage failure: Cannot create an item in a locked collection"}).kind,
        SecureKeyError::Kind::Keyring);
}

TEST(SessionKeyTest, Lifecycle) {
    session::reset_session_for_tests();
    EXPECT_FALSE(session::vault_is_unlocked());
    std::array<std::uint8_t, 32> a{};
    a.fill(1);
    session::store_session_key(session::Key32(a));
    EXPECT_TRUE(session::vault_is_unlocked());
    // Stores a second key without clearing the first. The copy must then begin with 2 and not 1,
    // which shows that the new key replaces the old one.
    a.fill(2);
    session::store_session_key(session::Key32(a));
    auto copy = session::session_key_copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->data()[0], 2);
    session::clear_session_key();
    EXPECT_FALSE(session::vault_is_unlocked());

    // After shutdown a store call is ignored and does not unlock the vault again. The closing
    // reset keeps that state from reaching later tests.
    session::shutdown_session_key();
    session::store_session_key(session::Key32(a));
    EXPECT_FALSE(session::vault_is_unlocked()) << "no key is kept after the exit hook";
    session::reset_session_for_tests();
}

// The real Secret Service: a throwaway D-Bus session and keyring in a throwaway
// HOME; one process writes, a fresh process reads the secret back.
TEST(SecretServiceTest, SecretSurvivesAFreshProcess) {
    const char* child = std::getenv("QARN_SECRET_CHILD");
    // The child's filter already leaves this test out; the check also stops a child from starting
    // children of its own should the filter differ.
    if (child != nullptr) GTEST_SKIP() << "child run";
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
        GTEST_SKIP() << "no D-Bus session tools or keyring daemon";
    }
    // The process id keeps test runs going on at the same time out of each other's directories.
    const auto home = std::filesystem::temp_directory_path() / ("qarn-keyring-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // Resolved here because /proc/self/exe names whichever process reads it; inside the shell
    // command it would no longer be the test program.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SecretServiceChild.*";
    // The inner script is in single quotes and gets the executable path as $0. Unsetting the bus
    // address and moving HOME and XDG_DATA_HOME keeps the user's own keyring out of it. The
    // newline piped to the daemon is the password input for --unlock. The && starts the reader
    // only if the writer passed, and as the writer's standard output is discarded, out.txt mainly
    // holds the reader's report.
    const std::string cmd =
        "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() +
        "/.local/share' dbus-run-session -- sh -c '"
        "printf \"\\n\" | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1; "
        "QARN_SECRET_CHILD=write \"$0\" " +
        filter +
        " >/dev/null && "
        "QARN_SECRET_CHILD=read \"$0\" " +
        filter + "' '" + exe + "' > '" + home.string() + "/out.txt' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string out;
    // Read before the directory is removed. If the file is missing, the text stays empty and the
    // search for "PASSED" below fails.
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
    // The assignments apply to this one command only. The socket path does not exist, so
    // connecting fails. The child's output is thrown away, and its exit status alone says whether
    // its assertions held.
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qarn-bus QARN_SECRET_CHILD=unreachable '" +
                            exe + "' --gtest_filter=SecretServiceChild.* >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A Secret Service on the child's private session bus that takes every call
// and, while `silent`, answers none of them; then it answers as an empty
// keyring would (a plain session, no items).
class FakeSecretService {
public:
    // The thread starts in the body and not in an initializer, because m_thread is declared before
    // the mutex, condition variable and flags that serve() uses. The wait then keeps a test from
    // calling the service before its setup has finished.
    FakeSecretService() {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock l(m_mutex);
        m_cv.wait(l, [&] { return m_ready; });
    }
    ~FakeSecretService() {
        g_main_loop_quit(m_loop);
        // The thread must end before the members go away, since serve() still walks m_unanswered
        // after its loop has stopped. Destroying a std::thread that was not joined would also
        // terminate the process.
        m_thread.join();
    }
    // Written by the test thread and read by the service thread for each incoming call, hence
    // atomic.
    std::atomic<bool> silent{true};
    std::atomic<int> calls{0};
    // False when there was no connection or the name was already taken. The constructor returns in
    // those cases too, so a test has to check this before relying on the fake.
    bool owns_name() const { return m_owned.load(); }

private:
    static constexpr const char* XML =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
        "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
        "</interface></node>";

    // GDBus calls this on the serve() thread, because the object is registered while that thread's
    // own context is the default one. m_unanswered is used on that thread only and needs no lock.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeSecretService*>(data);
        ++self->calls;
        if (self->silent) {
            // Sending a reply is what gives up an invocation, so the stored pointer stays valid
            // until serve() answers it on the way out.
            self->m_unanswered.push_back(invocation);  // kept, never answered
            return;
        }
        if (g_strcmp0(method, "OpenSession") == 0) {
            const gchar* algorithm = nullptr;
            // The "&s" format borrows the string from params, so there is nothing to free.
            g_variant_get_child(params, 0, "&s", &algorithm);
            // Refusing other algorithms with NotSupported lets a client that first offers an
            // encrypted session try again with "plain".
            if (g_strcmp0(algorithm, "plain") != 0) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                           "only plain sessions");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
        } else {
            // SearchItems is the one method left, as GDBus rejects calls that the registered
            // interface does not declare. The element type is passed explicitly because an empty
            // array has no child to derive it from.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ao@ao)", g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0),
                                          g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, nullptr, 0)));
        }
    }

    void serve() {
        GMainContext* ctx = g_main_context_new();
        // Has to come before connecting and registering: GDBus delivers calls to the context that
        // is the thread's default at that moment, and m_loop runs this one.
        g_main_context_push_thread_default(ctx);
        m_loop = g_main_loop_new(ctx, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Opens a separate connection instead of taking the process-wide shared one, so the fake
        // is a bus client of its own although the code under test runs in the same process. The
        // message bus flag makes GDBus introduce itself to the bus, without which it could not own
        // a name.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeSecretService::on_call, nullptr, nullptr, {}};
        if (conn != nullptr) {
            // Registered before the name is requested, so that a caller who finds the name also
            // finds the object behind it.
            g_dbus_connection_register_object(conn, "/org/freedesktop/secrets", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // Reply code 1 means primary owner in the D-Bus specification. Any other code,
                // such as the one for a name that already has an owner, leaves m_owned false.
                m_owned = code == 1;
                g_variant_unref(reply);
            }
        }
        {
            // Set whether or not the connection and the name were obtained, since the constructor
            // would otherwise wait for ever.
            std::lock_guard l(m_mutex);
            m_ready = true;
        }
        m_cv.notify_all();
        g_main_loop_run(m_loop);
        // Answers the calls kept while silent, which also gives up their invocations. This must
        // happen before the connection is released, because the replies go out through it.
        for (GDBusMethodInvocation* inv : m_unanswered)
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "gone");
        if (conn != nullptr) g_object_unref(conn);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;
    std::atomic<bool> m_owned{false};
    std::vector<GDBusMethodInvocation*> m_unanswered;
};

// Own session bus, a Secret Service that takes calls and never answers: the
// read answers keyring_unavailable on the (small) limit instead of hanging, and
// once the service answers, the next call works.
TEST(SecretServiceTest, ServiceThatNeverAnswersIsKeyringUnavailableWithinTheLimit) {
    if (std::getenv("QARN_SECRET_CHILD") != nullptr) GTEST_SKIP() << "child run";
    // Only the bus tool is needed here, as the child supplies the service itself.
    if (std::system("command -v dbus-run-session >/dev/null") != 0) GTEST_SKIP() << "no D-Bus session tools";
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session -- env QARN_SECRET_CHILD=silent '" + exe +
                            "' --gtest_filter=SecretServiceChild.* 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        // pclose waits for the command and returns its exit status, so a failed child shows up
        // here together with its output.
        EXPECT_EQ(pclose(p), 0) << out;
    }
    // Skipped tests are not counted as passed, so the "1 test" proves that the child's test really
    // ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Plays one of four roles, chosen by the variable: "silent", "unreachable", "write", and reading
// for any other value. Each role runs in a process of its own, so the store's memory starts empty
// and the reader can only see what the keyring kept.
TEST(SecretServiceChild, WriteOrRead) {
    const char* child = std::getenv("QARN_SECRET_CHILD");
    if (child == nullptr) GTEST_SKIP() << "only run by SecretServiceTest";
    cs::install_credential_backend(qarn_wallet_lib::platform::make_secret_service_backend());
    EXPECT_EQ(cs::credential_backend()->storage_class(), "software_keystore");
    if (std::string(child) == "silent") {
        FakeSecretService service;
        // Without the name the read would fail for a different reason and prove nothing about the
        // limit.
        ASSERT_TRUE(service.owns_name());
        // Long enough for the first calls of a fresh bus to arrive on a busy
        // machine, far below the bus's own 25 s call time-out.
        cs::set_keyring_answer_limit(std::chrono::seconds(3));
        const auto started = std::chrono::steady_clock::now();
        auto r = cs::secure_key_read("installation-key");
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, SecureKeyError::Kind::KeyringUnavailable) << r.error().debug_string();
        EXPECT_NE(r.error().debug_string().find("did not answer within 3 s"), std::string::npos)
            << r.error().debug_string();
        EXPECT_GE(service.calls.load(), 1) << "the call reached the service";
        // Ended by the limit, not by the bus's own 25 s call time-out.
        EXPECT_LT(waited, std::chrono::seconds(20));

        // The order matters: the service must answer again before the next read. The longer limit
        // leaves room for a slow reply, and the call held earlier stays unanswered.
        service.silent = false;
        cs::set_keyring_answer_limit(std::chrono::seconds(20));
        auto again = cs::secure_key_read("installation-key");
        ASSERT_TRUE(again.ok()) << again.error().debug_string();
        EXPECT_FALSE(again.value()) << "an empty keyring holds nothing";
        return;
    }
    if (std::string(child) == "unreachable") {
        auto w = cs::secure_key_write("installation-key", SecretString(std::string("x")));
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error().kind, SecureKeyError::Kind::KeyringUnavailable) << w.error().debug_string();
        // Reading after the failed write shows that the value was not kept in memory; a cached
        // copy would have made this read succeed.
        auto r = cs::secure_key_read("installation-key");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, SecureKeyError::Kind::KeyringUnavailable) << r.error().debug_string();
    } else if (std::string(child) == "write") {
        // The four-byte character checks that text outside ASCII survives the trip through the
        // keyring unchanged.
        auto w = cs::secure_key_write("installation-key", SecretString(std::string("key \xF0\x9F\x98\x80 text")));
        ASSERT_TRUE(w.ok()) << w.error().debug_string();
        // Written and deleted again so that the reading process can confirm that the deletion
        // reached the keyring and not just this process's cache.
        ASSERT_TRUE(cs::secure_key_write("to-delete", SecretString(std::string("x"))).ok());
        ASSERT_TRUE(cs::secure_key_delete("to-delete").ok());
        // Deleting an account that was never stored succeeds with the real service too, as it does
        // with the in-memory backend.
        ASSERT_TRUE(cs::secure_key_delete("never-written").ok());
    } else {
        auto r = cs::secure_key_read("installation-key");
        ASSERT_TRUE(r.ok()) << r.error().debug_string();
        ASSERT_TRUE(r.value());
        EXPECT_EQ(r.value()->view(), "key \xF0\x9F\x98\x80 text");
        auto gone = cs::secure_key_read("to-delete");
        ASSERT_TRUE(gone.ok());
        // A successful read without a value is how absence is reported, as distinct from an error.
        EXPECT_FALSE(gone.value());
    }
}

}  // namespace
