// The list file built into the executable and the pinned verifying keys. Both are
// build configuration: the build generates their definitions (see
// cmake/phishing_list.cmake); the first pinned key signs the built-in list.
#pragma once

#include "security/phishing/file.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

/// The signed list file carried in the executable (possibly damaged: it is verified like any other copy).
[[nodiscard]] std::span<const std::uint8_t> builtin_list_file();

/// The two pinned keys, the first being the one that signs the built-in list.
[[nodiscard]] const std::vector<PinnedKey>& build_pinned_keys();

/// The two mirror URLs of the list, tried in order.
[[nodiscard]] const std::vector<std::string>& list_mirrors();

}  // namespace qarn_wallet_lib::security::phishing
