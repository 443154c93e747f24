// The embedded web assets: a read-only table of Brotli streams keyed by path
// ("/index.html", "/assets/index-<hash>.js"), made at build time from the page's
// build output by tools/asset_gen, plus the SHA-256 hashes of its script files.
// The executable links the generated table; the core and its tests see it only
// through `embedded_table()`, which answers an empty table when no page was
// embedded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarn_wallet_lib::assets {

struct AssetEntry {
    std::string_view key;      ///< "/" + path inside the build output, forward slashes
    const std::uint8_t* data;  ///< one Brotli stream
    std::size_t size;          ///< compressed size
    std::size_t raw_size;      ///< size of the file itself
};

/// The inline-script hashes of one HTML page.
struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    std::span<const AssetEntry> entries;              ///< sorted by key
    std::span<const std::string_view> script_hashes;  ///< "'sha256-<base64>'" per script file
    std::span<const PageHashes> page_hashes;
};

/// The table linked into this executable, or an empty one.
[[nodiscard]] const AssetTable& embedded_table();

/// The decompressed bytes of `key`, or none when absent or the stream is damaged.
/// Decompresses afresh on every call.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup(const AssetTable& table, std::string_view key);

/// The script hash list followed by the page's own inline-script hashes.
[[nodiscard]] std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key);

/// The policy with the hashes appended to "script-src" ("'self'" made sure of first).
/// Other directives are written back unchanged.
[[nodiscard]] std::string policy_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes);

/// The request path reduced to a relative asset path: query and fragment cut, one
/// trailing "/" dropped, percent escapes decoded, the leading "/" dropped; empty
/// means "index.html".
[[nodiscard]] std::string request_path(std::string_view path);

/// Content type by file name.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

struct AssetResponse {
    int status = 200;
    std::string reason = "OK";
    std::string content_type;
    std::vector<std::uint8_t> body;
    /// Headers to send, Content-Type included.
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Answers one request of the web view for the asset origin. `path` is the URI's
/// path (with query and fragment, if the caller kept them). GET and HEAD are
/// served; other methods get 405. HTML answers carry the policy `csp` (empty: no
/// policy) with this build's script hashes.
[[nodiscard]] AssetResponse answer_request(const AssetTable& table, std::string_view method, std::string_view path,
                                           std::string_view csp);

}  // namespace qarn_wallet_lib::assets
