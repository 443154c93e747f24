// The database key derived ahead of the page's first storage_init.
//
// At start the native core reads the database credentials the page keeps in the
// credential store and runs the Argon2id derivation on a thread of its own while
// the web view starts, so that opening the database does not wait for it. The key
// is only ever used for exactly the passphrase and salt it was derived from, so
// the page still chooses what is opened and every refusal stays as it was: a
// storage_init with other credentials derives its own key as before. The first
// storage_init that gets as far as deriving takes the slot either way; a key
// nobody took is wiped at exit.
//
// The read at start is the credential store's first read of that account, so its
// answer is the one the page gets: a value stays in the store's cache as any read
// leaves it, and "nothing stored" or a failure is handed to the page's first read
// of the account instead of asking the store a second time (a second ask could
// answer otherwise, or show the desktop's unlock prompt twice). A page read that
// arrives while the read at start runs is handed on when it ends, so no worker
// thread waits for it.
#pragma once

#include "commands/errors.hpp"
#include "util/secure.hpp"
#include "util/thread_annotations.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qarn_wallet_lib::security::storage::early_key {

namespace errors = commands::errors;

/// The credential-store account under which the page keeps the database
/// credentials: {"passphrase": text, "salt": hex text, "db": optional name}.
inline constexpr std::string_view DB_CREDENTIALS_ACCOUNT = "qarn.db.credentials";

class EarlyDbKey {
public:
    using ReadCredentials = std::function<errors::Result<std::optional<util::SecretString>, errors::SecureKeyError>()>;
    using Derive = std::function<errors::Result<util::SecretBytes, errors::StorageError>(
        const util::SecretString& passphrase, std::span<const std::uint8_t> salt)>;

    /// Marks a derivation as under way, once; later calls answer false.
    bool begin() noexcept;
    /// Reads the credentials and derives their key on the calling thread, then runs
    /// whatever waited for it. Credentials that are missing, unreadable or not of
    /// the page's form leave nothing behind.
    void run(const ReadCredentials& read, const Derive& derive);
    /// Whether no derivation is under way.
    [[nodiscard]] bool settled() const;
    /// Runs `then` once no derivation is under way: at once on this thread when
    /// none is, else on the deriving thread as it ends (so `then` must only hand
    /// work on, never do it).
    void when_settled(std::function<void()> then);
    /// Empties the slot: the key when it was derived from exactly `passphrase` and
    /// `salt`, else none (a key of other credentials is wiped).
    [[nodiscard]] std::optional<util::SecretBytes> take(const util::SecretString& passphrase,
                                                        std::span<const std::uint8_t> salt);
    /// Exit: wipes a key nobody took; one that a derivation still under way
    /// produces later is wiped as it ends.
    void wipe() noexcept;
    /// Whether a key waits to be taken.
    [[nodiscard]] bool holds_key() const;

    /// While the read at start runs: keeps `then` to run on the reading thread as
    /// the read ends (so `then` must only hand work on, never do it) and answers
    /// true. When the read ended or never began: answers false and drops `then`.
    [[nodiscard]] bool after_read(std::function<void()> then);

    using FirstRead = errors::Result<std::optional<util::SecretString>, errors::SecureKeyError>;
    /// For the page's first read of the credentials account: when the read at start
    /// ended and answered "nothing stored" or failed, that answer, once; else none,
    /// and the caller asks the store. Never waits (see `after_read`).
    [[nodiscard]] std::optional<FirstRead> take_first_read();
    /// The account was written or removed: the answer of the read at start no longer holds.
    void forget_first_read() noexcept;

    /// Tests: back to the state of a fresh process.
    void reset_for_tests();

private:
    struct Slot {
        util::SecretString passphrase;
        std::vector<std::uint8_t> salt;
        util::SecretBytes key;
    };

    mutable util::Mutex m_mutex;
    bool m_read_done QARN_GUARDED_BY(m_mutex) = false;
    std::vector<std::function<void()>> m_read_waiting QARN_GUARDED_BY(m_mutex);
    /// The answer handed to the page's first read: nothing stored, or the failure.
    std::optional<std::optional<errors::SecureKeyError>> m_first_read QARN_GUARDED_BY(m_mutex);
    bool m_started QARN_GUARDED_BY(m_mutex) = false;
    bool m_running QARN_GUARDED_BY(m_mutex) = false;
    bool m_closed QARN_GUARDED_BY(m_mutex) = false;
    std::optional<Slot> m_slot QARN_GUARDED_BY(m_mutex);
    std::vector<std::function<void()>> m_waiting QARN_GUARDED_BY(m_mutex);
};

/// The process's one early key.
[[nodiscard]] EarlyDbKey& early_db_key();

/// Starts the early key on a thread of its own over the credential store and the
/// database key derivation; once per process, later calls do nothing.
void start_early_db_key();

}  // namespace qarn_wallet_lib::security::storage::early_key
