/*
 * Serves files out of an in-memory table of Brotli streams and answers web view requests with
 * them. answer_request turns a URI path into a few candidate keys, finds the first one present by
 * binary search, decompresses it afresh and adds its headers. HTML answers also get the caller's
 * policy, widened by the script hashes stored beside the entries. Nothing here changes the table
 * or keeps state between calls, but the searches need its entries sorted by key.
 */
#include "assets.hpp"

#include "net/url.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace qarn_wallet_lib::assets {

// Placeholder for builds without the page; the generated table of the executable
// replaces it.
__attribute__((weak)) const AssetTable& embedded_table() {
    static const AssetTable empty{};
    return empty;
}

namespace {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the wanted one, so a miss can land on a
    // neighbour: looking for /b among /a and /c stops at /c.
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lookup(const AssetTable& table, std::string_view key) {
    const AssetEntry* e = find_entry(table, key);
    if (e == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out(e->raw_size);
    // Goes in as the buffer's capacity and comes out as the bytes written. A stream longer than
    // raw_size fails in the decoder, a shorter one fails the comparison below, so a caller never
    // gets a partial file.
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(e->size, e->data, &decoded, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != e->raw_size)
        return std::nullopt;
    return out;
}

std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view html_key) {
    std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
    for (const auto& page : table.page_hashes)
        if (page.key == html_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    return out;
}

std::string policy_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
    std::string out;
    std::size_t start = 0;
    // The bound includes csp.size(): after a trailing semicolon start equals the size, substr
    // yields an empty piece and the loop ends.
    while (start <= csp.size()) {
        std::size_t semi = csp.find(';', start);
        std::string_view raw =
            csp.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
        while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
        if (!raw.empty()) {
            std::string directive(raw);
            std::string_view name = raw.substr(0, raw.find(' '));
            if (name == "script-src" && !hashes.empty()) {
                // Padding both sides with a space matches 'self' as a whole word even at the end
                // of the directive. With the hash 'sha256-A', script-src blob: becomes script-src
                // blob: 'self' 'sha256-A'.
                if ((" " + directive + " ").find(" 'self' ") == std::string::npos) directive += " 'self'";
                for (const auto& h : hashes) directive += " " + h;
            }
            if (!out.empty()) out += "; ";
            out += directive;
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return out;
}

std::string request_path(std::string_view path) {
    std::size_t cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Decoding comes after the cut, so an escaped %3F stays part of the name instead of starting a
    // query. /docs/?x=1 becomes /docs/, then /docs, then docs.
    std::string decoded = net::url::percent_decode(path);
    if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".ico", "image/x-icon"},   {".webp", "image/webp"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".ttf", "font/ttf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},     {".webmanifest", "application/manifest+json"},
    };
    for (auto [ext, type] : TYPES)
        if (ends_with(key, ext)) return type;
    return "application/octet-stream";
}

AssetResponse answer_request(const AssetTable& table, std::string_view method, std::string_view path,
                             std::string_view csp) {
    AssetResponse r;
    if (method != "GET" && method != "HEAD") {
        r.status = 405;
        r.reason = "Method Not Allowed";
        r.content_type = "text/plain";
        r.headers = {{"Content-Type", r.content_type}, {"Allow", "GET, HEAD"}};
        return r;
    }
    std::string rel = request_path(path);
    if (rel.empty()) rel = "index.html";
    // For settings the keys tried are /settings, /settings.html, /settings/index.html and
    // /index.html, so an unknown path gets the start page with status 200.
    const std::string candidates[] = {rel, rel + ".html", rel + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = "/" + candidate;
        if (find_entry(table, key) == nullptr) continue;
        auto bytes = lookup(table, key);
        // A damaged stream ends the search with 404 rather than offering a later candidate's
        // content under this path.
        if (!bytes) break;
        r.body = std::move(*bytes);
        r.content_type = std::string(content_type_for(key));
        r.headers.emplace_back("Content-Type", r.content_type);
        if (ends_with(key, ".html") && !csp.empty())
            r.headers.emplace_back("Content-Security-Policy",
                                   policy_with_script_hashes(csp, script_hashes_for(table, key)));
        if (method == "HEAD") r.body.clear();
        return r;
    }
    r.status = 404;
    r.reason = "Not Found";
    r.content_type = "text/plain";
    r.headers = {{"Content-Type", r.content_type}};
    return r;
}

}  // namespace qarn_wallet_lib::assets
