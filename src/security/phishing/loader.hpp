// The start-up load: the list built into the executable or the cached copy of the
// last accepted refresh, whichever verifies and is newer.
#pragma once

#include "security/phishing/file.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

inline constexpr std::size_t CACHE_READ_LIMIT = LIST_MAX_FILE + 1;  // one byte more tells an oversized file apart
inline constexpr std::uint64_t CACHE_AHEAD_LIMIT_SECS = 172'800;    // 48 h

/// The bytes of the cache file, or none (with the reason already logged, except
/// when the file simply does not exist). Opens only a regular file, never follows a
/// link and never blocks on a FIFO or device: the descriptor is opened with
/// O_NOFOLLOW | O_NONBLOCK and checked with fstat before anything is read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_list_cache(const std::filesystem::path& cache_path);

/// Verifies the built-in copy and the cache file against `keys` and compiles the
/// newer one (the built-in copy on equal versions). A cached list more than 48 h
/// ahead of `now` (Unix seconds) is refused. Every problem is logged; none fails the load.
[[nodiscard]] std::optional<PhishingList> load_phishing_list(const std::filesystem::path& cache_path,
                                                             std::span<const PinnedKey> keys,
                                                             std::span<const std::uint8_t> builtin_file,
                                                             std::uint64_t now);

/// What became of the start-up load: a list, none, or a failure of the load itself.
struct LoadResult {
    std::optional<PhishingList> list;
    std::optional<std::string> failure;  //!< the load itself failed (for example it threw)
};

/// Logs the load's result, puts its list in force and sets the loader status
/// (`Published`, or `NoList`).
void handle_start_up_load(PhishingState& state, LoadResult result);

}  // namespace qarn_wallet_lib::security::phishing
