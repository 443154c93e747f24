// The operating system's credential store, seen through one small interface so
// that the policy above it (caching, limits, error mapping) builds and tests
// without a desktop session.
//
// A credential is addressed by a service name and an account (the user name);
// its target name is the account, a dot and the service. The store layer above
// decides the names. Secrets cross this
// interface as the bytes that were stored (UTF-8 text for everything this
// system writes); checking them is the caller's job.
#pragma once

#include "util/secure.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarn_wallet_lib::platform {

/// A failure of the credential store other than "nothing stored".
struct CredentialFailure {
    /// The full failure text, in the store layer's fixed forms (see
    /// `CredentialBackend`); never contains a secret.
    std::string text;
};

/// The answer of a read: the secret, none when nothing is stored, or a failure.
using CredentialRead = std::variant<std::optional<util::SecretString>, CredentialFailure>;

/// Where a credential lives.
struct CredentialAddress {
    std::string service;  //!< "com.qarn.wallet." + account
    std::string account;  //!< the user name of the credential
    /// The target name: account, a dot, service.
    [[nodiscard]] std::string target() const { return account + "." + service; }
};

/// Every call gets a stop token: once a stop is requested (the caller stopped
/// waiting), the call should end as soon as it can, with any failure; its
/// answer is not used.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    /// Reads the credential at `at`. Blocks while the store works.
    [[nodiscard]] virtual CredentialRead read(const CredentialAddress& at, std::stop_token stop) = 0;
    /// Creates or replaces the credential at `at` with `secret`. Answers none on
    /// success. Blocks while the store works.
    [[nodiscard]] virtual std::optional<CredentialFailure> write(const CredentialAddress& at, std::string_view secret,
                                                                 std::stop_token stop) = 0;
    /// Removes the credential at `at`; removing one that does not exist succeeds.
    [[nodiscard]] virtual std::optional<CredentialFailure> remove(const CredentialAddress& at,
                                                                  std::stop_token stop) = 0;
    /// "software_keystore" for a store that keeps secrets across runs,
    /// "ephemeral" for one that forgets them when the process ends.
    [[nodiscard]] virtual std::string_view storage_class() const = 0;
};

/// The desktop's Secret Service (through libsecret): one item per credential in
/// the default collection. Texts of failures that mean the service cannot be
/// reached (D-Bus and I/O failures, a cancelled call) name libsecret, so the
/// store layer reports the keyring unavailable; failures of the keyring itself
/// do not, and are reported as keyring failures. A stop request cancels the
/// call in flight.
[[nodiscard]] std::shared_ptr<CredentialBackend> make_secret_service_backend();

/// A credential store in memory, for tests: forgets everything with the object.
/// Counts calls, and can be told to fail, so tests see what reached the store.
class MemoryCredentialBackend final : public CredentialBackend {
public:
    CredentialRead read(const CredentialAddress& at, std::stop_token stop) override;
    std::optional<CredentialFailure> write(const CredentialAddress& at, std::string_view secret,
                                           std::stop_token stop) override;
    std::optional<CredentialFailure> remove(const CredentialAddress& at, std::stop_token stop) override;
    std::string_view storage_class() const override { return "ephemeral"; }

    /// Puts raw bytes under the target name `target` without counting a write (to stage odd records).
    void put_raw(const std::string& target, std::string_view bytes);
    /// The stored bytes under the target name `target`, if any (test inspection).
    [[nodiscard]] std::optional<std::string> raw(const std::string& target) const;
    /// The user name stored under the target name `target`, if any.
    [[nodiscard]] std::optional<std::string> user_of(const std::string& target) const;
    [[nodiscard]] std::size_t size() const;

    int reads() const;
    int writes() const;
    int removes() const;
    /// While set, every call answers this failure.
    void fail_with(std::optional<std::string> text);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<std::string, std::string>> m_items;  // target -> (user, secret)
    int m_reads = 0;
    int m_writes = 0;
    int m_removes = 0;
    std::optional<std::string> m_fail;
};

}  // namespace qarn_wallet_lib::platform
