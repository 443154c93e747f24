// A page-level reader of the encrypted key-value database: it decrypts the file
// page by page with the database key, without SQLite, and reads every entry on
// every intact leaf of the table. A damaged root, interior page or first page
// then loses only the entries on the pages that are themselves damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qarn_wallet_lib::security::storage::pages {

/// The page layout the cipher settings give every database file: 4096-byte pages,
/// each ending in a 16-byte IV and a 64-byte HMAC-SHA512.
inline constexpr std::size_t DB_PAGE_SIZE = 4096;
inline constexpr std::size_t DB_PAGE_RESERVE = 80;

/// What a page-level read of a database file found.
struct PageRead {
    /// Every entry (key, value) on a table leaf that decrypts intact, in file order;
    /// a key found twice is kept once, its first copy.
    std::vector<std::pair<std::string, std::string>> rows;
    /// Distinct keys seen: those of `rows` and those a leaf of the key index lists.
    std::set<std::string> keys;
    std::size_t pages = 0;       //!< whole pages in the file
    std::size_t intact = 0;      //!< pages that proved intact (authenticated, or a well-formed b-tree page)
    bool authenticated = false;  //!< the first page's salt still authenticated pages
    /// Whether the key is this file's: some page authenticated, or (without a salt)
    /// some leaf decrypted into well-formed entries.
    [[nodiscard]] bool key_fits() const noexcept { return authenticated || !keys.empty(); }
    ~PageRead();
    PageRead() = default;
    PageRead(PageRead&&) = default;
    PageRead& operator=(PageRead&&) = default;
};

/// Reads the file at `path` page by page under the raw 32-byte `key`. A page counts
/// as intact when its HMAC verifies under the salt at the head of the file; when no
/// page does (the salt itself is damaged), when it decrypts into a b-tree page whose
/// cells all parse. Overflow chains are followed through intact pages only; pages
/// on the free list are skipped. Never throws; an unreadable file reads as empty.
[[nodiscard]] PageRead read_pages(const std::filesystem::path& path, std::span<const std::uint8_t> key);

/// What `read_pages` finds in pages already decrypted (`plain`, whole pages in file
/// order): the b-tree reading alone. With `authenticated`, every page counts as
/// authenticated; without, pages are judged by their structure as without a salt.
[[nodiscard]] PageRead read_plain_pages(std::span<const std::uint8_t> plain, bool authenticated);

/// The numbers (from 1) of the whole pages of `path` whose HMAC does not verify
/// under `key` and the salt at the head of the file; every page when the file's
/// first page is damaged so that no page verifies. Empty for a file that cannot be
/// read or holds no whole page.
[[nodiscard]] std::vector<std::uint32_t> unauthenticated_pages(const std::filesystem::path& path,
                                                               std::span<const std::uint8_t> key);

}  // namespace qarn_wallet_lib::security::storage::pages
