// The updater plugin: asks the update feed whether a newer release exists,
// downloads its package into a folder only the user can write, checks the
// package's minisign signature against the build's update key, and installs it
// by renaming the verified file over the installed program, atomically. The page
// drives it through "plugin:updater|check", "|download", "|install" and
// "|download_and_install"; download progress reaches the calling view as the
// event "updater://progress".
//
// Release record (the feed's answer with status 200), a JSON object:
//   {"version": "1.0.18", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "url": "https://.../qarn-wallet-1.0.18.AppImage",
//    "signature": "<the package's .minisig file, as text or base64 of it>"}
// An answer 204 means that the running version is the latest.
//
// No shell and no outside program is ever run: the install is a rename, and the
// restart re-executes the installed path.
#pragma once

#include "commands/command.hpp"
#include "config.hpp"
#include "net/http_client.hpp"
#include "platform/app.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarn_wallet_lib::plugins::updater {

using commands::Json;

/// Largest package accepted; the download stops when the body grows past it.
inline constexpr std::size_t MAX_PACKAGE_BYTES = 512u * 1024 * 1024;
/// Largest release record accepted.
inline constexpr std::size_t MAX_RELEASE_RECORD_BYTES = 256u * 1024;
/// Download progress is reported in pieces of at least this many bytes.
inline constexpr std::uint64_t PROGRESS_STEP_BYTES = 64u * 1024;
/// The event that carries download progress to the calling view.
inline constexpr std::string_view PROGRESS_EVENT = "updater://progress";

// ---- minisign

/// A minisign Ed25519 public key: the key id and the key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

/// Reads the configured key: base64 of the two-line minisign public-key file
/// (a comment line, then the base64 key line), or the key file's text itself.
[[nodiscard]] std::variant<PublicKey, std::string> parse_public_key(std::string_view configured);

/// Verifies a minisign signature file (as text, or base64 of that text) over the
/// exact `message` bytes: the key id must match, the signature (over the bytes,
/// or over their BLAKE2b-512 hash for prehashed "ED" signatures) and the global
/// signature over the trusted comment must both verify. Returns an error text
/// (always mentioning the signature) or none.
[[nodiscard]] std::optional<std::string> verify_signature(const PublicKey& key, std::string_view signature_file,
                                                          std::span<const std::uint8_t> message);

// ---- release records and versions

struct Release {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

/// Parses a release record; an error text when it is none.
[[nodiscard]] std::variant<Release, std::string> parse_release(std::string_view body);

/// Semantic-version precedence: negative, zero or positive.
[[nodiscard]] int compare_versions(const config::SemVer& a, const config::SemVer& b);

// ---- the updater

/// Progress of one download, as the page's updater expects it.
struct Progress {
    enum class Kind { Started, Progress, Finished };
    Kind kind;
    std::optional<std::uint64_t> content_length;  ///< Started: the announced length, if any
    std::uint64_t chunk_length = 0;               ///< Progress
};
using ProgressFn = std::function<void(const Progress&)>;

struct Settings {
    std::vector<std::string> endpoints;  ///< tried in order
    std::string pubkey;                  ///< empty: updates are disabled
    std::string current_version;
    std::filesystem::path download_dir;    ///< created with mode 0700
    std::filesystem::path install_target;  ///< the file that an install replaces
    /// The HTTP client's settings; tests give a loopback resolver and their CA.
    net::ClientConfig check_client = default_check_client();
    net::ClientConfig download_client = default_download_client();

    [[nodiscard]] static net::ClientConfig default_check_client();
    [[nodiscard]] static net::ClientConfig default_download_client();
};

/// What `check` found: an update's handle and record, or none.
struct Found {
    std::uint32_t rid = 0;
    Release release;
};

class Updater {
public:
    explicit Updater(Settings settings);

    /// Asks the endpoints in order. 204 → none; a release newer than the running
    /// version → a handle; a failed request, another status or a body that is no
    /// release record → the next endpoint. Error text when every endpoint failed
    /// or updates are disabled. Blocks.
    [[nodiscard]] std::variant<std::optional<Found>, std::string> check();

    /// Downloads the handle's package into the private folder and verifies it.
    /// Error text or none. Blocks.
    [[nodiscard]] std::optional<std::string> download(std::uint32_t rid, const ProgressFn& progress);

    /// Installs the handle's downloaded package: reads it back, verifies it
    /// again, then replaces the install target atomically. Error text or none;
    /// on failure the downloaded package is kept for another try. Blocks.
    [[nodiscard]] std::optional<std::string> install(std::uint32_t rid);

    /// Forgets a handle and deletes its downloaded package.
    void close(std::uint32_t rid);

    [[nodiscard]] const Settings& settings() const noexcept { return m_settings; }

private:
    struct Pending {
        Release release;
        std::optional<std::filesystem::path> package;
    };
    [[nodiscard]] std::optional<std::string> disabled_reason() const;
    [[nodiscard]] std::optional<Pending> pending(std::uint32_t rid) const;

    Settings m_settings;
    std::optional<PublicKey> m_key;
    std::string m_key_error;
    mutable std::mutex m_mutex;  //!< guards the handles
    std::map<std::uint32_t, Pending> m_pending;
    std::uint32_t m_next_rid = 1;
};

/// Writes `bytes` over `target` atomically: a fresh file beside it (never
/// following a link), the target's mode or 0755, fsync, rename, fsync of the
/// folder. Error text or none.
[[nodiscard]] std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                                 std::span<const std::uint8_t> bytes);

/// The plugin command answers over an updater, free of the bridge: `check`
/// answers null or {rid, version, currentVersion, body, date}; the others take
/// {"rid": n} and answer null. Blocks; progress goes to `emit`.
[[nodiscard]] commands::Outcome run_command(Updater& updater, std::string_view command, const Json& args,
                                            const std::function<void(const Json&)>& emit);

/// Registers the four plugin commands with the bridge. The updater is built on
/// first use from the configuration, the running version and the local data folder.
void register_plugin_commands(const config::UpdaterConfig& config, std::string current_version);

}  // namespace qarn_wallet_lib::plugins::updater
