#include "security/storage/pages.hpp"

#include "util/secure.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qarn_wallet_lib::security::storage::pages {

namespace {

constexpr std::size_t SALT_SIZE = 16;
constexpr std::size_t IV_SIZE = 16;
constexpr std::size_t HMAC_SIZE = 64;
constexpr std::size_t USABLE = DB_PAGE_SIZE - DB_PAGE_RESERVE;  // what SQLite may use of a page
static_assert(DB_PAGE_RESERVE == IV_SIZE + HMAC_SIZE);
/// The cipher derives its HMAC key from the database key and the salt with each
/// byte XOR 0x3a, in 2 rounds of PBKDF2-HMAC-SHA512.
constexpr std::uint8_t HMAC_SALT_MASK = 0x3a;
constexpr int HMAC_KDF_ROUNDS = 2;
constexpr std::string_view PLAIN_HEADER{"SQLite format 3\0", 16};

enum : std::uint8_t { INDEX_INTERIOR = 0x02, TABLE_INTERIOR = 0x05, INDEX_LEAF = 0x0a, TABLE_LEAF = 0x0d };

using Page = std::array<std::uint8_t, DB_PAGE_SIZE>;

/// A decrypted page: wiped when it goes, like the entries read from it.
struct PlainPage : Page {
    PlainPage() : Page{} {}
    PlainPage(const PlainPage&) = delete;
    PlainPage& operator=(const PlainPage&) = delete;
    ~PlainPage() { OPENSSL_cleanse(data(), size()); }
};

/// Wipes a payload read from decrypted pages on every way out of its scope.
struct WipeOnExit {
    std::optional<std::string>& text;
    ~WipeOnExit() {
        if (text) util::wipe(*text);
    }
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

/// An SQLite varint at `at` (at most 9 bytes, none past `end`); advances `at`.
std::optional<std::uint64_t> varint(const std::uint8_t*& at, const std::uint8_t* end) {
    std::uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end) return std::nullopt;
        const std::uint8_t b = *at++;
        if (i == 8) return (v << 8) | b;
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) return v;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xc2)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n;
    }
    return true;
}

/// The file, its pages decrypted one at a time on demand.
class CipherFile {
public:
    CipherFile(const std::filesystem::path& path, std::span<const std::uint8_t> key) : m_in(path, std::ios::binary) {
        if (!m_in || key.size() != 32) return;
        m_in.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(m_in.tellg());
        if (size <= 0) return;
        m_pages = static_cast<std::size_t>(size) / DB_PAGE_SIZE;
        std::copy(key.begin(), key.end(), m_key.begin());
        Page first{};
        if (m_pages == 0 || !raw(1, first)) return;
        std::array<std::uint8_t, SALT_SIZE> salt{};
        for (std::size_t i = 0; i < SALT_SIZE; ++i) salt[i] = first[i] ^ HMAC_SALT_MASK;
        m_hmac_ready = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(m_key.data()), 32, salt.data(), SALT_SIZE,
                                         HMAC_KDF_ROUNDS, EVP_sha512(), 32, m_hmac_key.data()) == 1;
    }
    /// Pages already decrypted, held in memory: every page authenticates or none does.
    CipherFile(std::span<const std::uint8_t> plain, bool authentic)
        : m_plain(plain), m_is_plain(true), m_plain_authentic(authentic) {
        m_pages = plain.size() / DB_PAGE_SIZE;
    }
    ~CipherFile() {
        OPENSSL_cleanse(m_key.data(), m_key.size());
        OPENSSL_cleanse(m_hmac_key.data(), m_hmac_key.size());
    }

    [[nodiscard]] std::size_t pages() const noexcept { return m_pages; }

    /// The page's bytes as stored.
    bool raw(std::uint32_t pgno, Page& out) {
        if (pgno == 0 || pgno > m_pages) return false;
        if (m_is_plain) {
            const auto from =
                m_plain.begin() + static_cast<std::ptrdiff_t>(pgno - 1) * static_cast<std::ptrdiff_t>(DB_PAGE_SIZE);
            std::copy(from, from + static_cast<std::ptrdiff_t>(DB_PAGE_SIZE), out.begin());
            return true;
        }
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(pgno - 1) * static_cast<std::streamoff>(DB_PAGE_SIZE));
        m_in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        return m_in.gcount() == static_cast<std::streamsize>(out.size());
    }

    /// Whether the stored page's HMAC verifies.
    bool authentic(std::uint32_t pgno, const Page& stored) const {
        if (m_is_plain) return m_plain_authentic;
        if (!m_hmac_ready) return false;
        const std::size_t from = pgno == 1 ? SALT_SIZE : 0;
        std::array<std::uint8_t, 4> le{static_cast<std::uint8_t>(pgno), static_cast<std::uint8_t>(pgno >> 8),
                                       static_cast<std::uint8_t>(pgno >> 16), static_cast<std::uint8_t>(pgno >> 24)};
        std::array<std::uint8_t, DB_PAGE_SIZE + 4> in{};
        const std::size_t n = USABLE - from + IV_SIZE;
        std::copy(stored.begin() + static_cast<std::ptrdiff_t>(from),
                  stored.begin() + static_cast<std::ptrdiff_t>(from + n), in.begin());
        std::copy(le.begin(), le.end(), in.begin() + static_cast<std::ptrdiff_t>(n));
        std::array<std::uint8_t, HMAC_SIZE> mac{};
        unsigned int len = 0;
        if (HMAC(EVP_sha512(), m_hmac_key.data(), 32, in.data(), n + le.size(), mac.data(), &len) == nullptr)
            return false;
        return len == HMAC_SIZE && CRYPTO_memcmp(mac.data(), stored.data() + USABLE + IV_SIZE, HMAC_SIZE) == 0;
    }

    /// The stored page decrypted (AES-256-CBC with the page's own IV); the first
    /// page's salt reads back as the plain header, as SQLite sees it.
    bool decrypt(std::uint32_t pgno, const Page& stored, Page& out) const {
        const std::size_t from = pgno == 1 ? SALT_SIZE : 0;
        if (m_is_plain) {
            std::copy(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(USABLE), out.begin());
            if (pgno == 1) std::copy(PLAIN_HEADER.begin(), PLAIN_HEADER.end(), out.begin());
            std::fill(out.begin() + USABLE, out.end(), std::uint8_t{0});
            return true;
        }
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        int n1 = 0;
        int n2 = 0;
        if (!ctx ||
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, m_key.data(), stored.data() + USABLE) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
            EVP_DecryptUpdate(ctx.get(), out.data() + from, &n1, stored.data() + from,
                              static_cast<int>(USABLE - from)) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), out.data() + from + n1, &n2) != 1) {
            return false;
        }
        if (pgno == 1) std::copy(PLAIN_HEADER.begin(), PLAIN_HEADER.end(), out.begin());
        std::fill(out.begin() + USABLE, out.end(), std::uint8_t{0});
        return true;
    }

private:
    std::ifstream m_in;
    std::size_t m_pages = 0;
    std::array<std::uint8_t, 32> m_key{};
    std::array<std::uint8_t, 32> m_hmac_key{};
    bool m_hmac_ready = false;
    std::span<const std::uint8_t> m_plain;
    bool m_is_plain = false;
    bool m_plain_authentic = false;
};

/// One column of a record: its serial type and bytes.
struct Column {
    std::uint64_t type;
    std::string_view bytes;
};

/// The columns of a whole record; none when it does not parse.
std::optional<std::vector<Column>> parse_record(std::string_view payload) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
    const auto* end = begin + payload.size();
    const std::uint8_t* at = begin;
    auto header = varint(at, end);
    if (!header || *header < 1 || *header > payload.size()) return std::nullopt;
    const std::uint8_t* header_end = begin + *header;
    std::vector<std::uint64_t> types;
    while (at < header_end) {
        auto t = varint(at, header_end);
        if (!t || *t == 10 || *t == 11) return std::nullopt;
        types.push_back(*t);
    }
    std::vector<Column> out;
    std::size_t offset = static_cast<std::size_t>(*header);
    for (auto t : types) {
        static constexpr std::array<std::size_t, 10> FIXED = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const std::size_t len = t < 10 ? FIXED[t] : static_cast<std::size_t>((t - 12) / 2);
        if (len > payload.size() - offset) return std::nullopt;
        out.push_back({t, payload.substr(offset, len)});
        offset += len;
    }
    if (offset != payload.size()) return std::nullopt;
    return out;
}

bool is_text(const Column& c) { return c.type >= 13 && c.type % 2 == 1; }
bool is_integer(const Column& c) { return c.type >= 1 && (c.type <= 6 || c.type == 8 || c.type == 9); }

/// The decoded, checked pages of one file.
class Reader {
public:
    Reader(const std::filesystem::path& path, std::span<const std::uint8_t> key) : m_file(path, key) {}
    Reader(std::span<const std::uint8_t> plain, bool authentic) : m_file(plain, authentic) {}

    PageRead run() {
        PageRead out;
        out.pages = m_file.pages();
        if (out.pages == 0) return out;
        // First pass: which pages authenticate. When none does, the salt at the
        // head of the file is gone and pages are judged by their structure.
        m_state.assign(out.pages + 1, State::Unknown);
        m_claimed.assign(out.pages + 1, false);
        for (std::uint32_t p = 1; p <= out.pages; ++p) {
            Page stored{};
            if (m_file.raw(p, stored) && m_file.authentic(p, stored)) {
                m_state[p] = State::Intact;
                out.authenticated = true;
            }
        }
        if (out.authenticated) {
            for (std::uint32_t p = 1; p <= out.pages; ++p)
                if (m_state[p] == State::Unknown) m_state[p] = State::Damaged;
            skip_free_list();
        }
        std::set<std::string>& keys = out.keys;
        std::unordered_set<std::string> kept;
        for (std::uint32_t p = 1; p <= out.pages; ++p) {
            PlainPage page;
            if (!load(p, page)) continue;
            std::vector<std::pair<std::string, std::string>> rows;
            std::vector<std::string> listed;
            // Without a salt, a page that is no b-tree page stays readable: it may be
            // an overflow page, which has no structure of its own to check.
            if (!parse_btree(p, page, rows, listed)) continue;
            if (!out.authenticated) m_state[p] = State::Intact;
            for (auto& k : listed) keys.insert(std::move(k));
            for (auto& [k, v] : rows) {
                keys.insert(k);
                if (kept.insert(k).second) {
                    out.rows.emplace_back(std::move(k), std::move(v));
                } else {
                    util::wipe(v);
                }
            }
        }
        for (std::uint32_t p = 1; p <= out.pages; ++p) out.intact += m_state[p] == State::Intact ? 1 : 0;
        return out;
    }

private:
    enum class State : std::uint8_t { Unknown, Intact, Damaged, Free };

    /// The decrypted page, when it may be read: authenticated, or (without a salt)
    /// not yet found damaged.
    bool load(std::uint32_t p, Page& page) {
        if (p == 0 || p >= m_state.size() || m_state[p] == State::Damaged || m_state[p] == State::Free) return false;
        Page stored{};
        return m_file.raw(p, stored) && m_file.decrypt(p, stored, page);
    }

    /// Marks the pages of the free list (known only from an intact first page).
    void skip_free_list() {
        PlainPage first;
        if (m_state[1] != State::Intact || !load(1, first)) return;
        std::uint32_t trunk = be32(first.data() + 32);
        std::size_t guard = 0;
        while (trunk != 0 && trunk < m_state.size() && guard++ < m_state.size()) {
            PlainPage page;
            if (!load(trunk, page)) return;
            m_state[trunk] = State::Free;
            const std::uint32_t count = be32(page.data() + 4);
            for (std::uint32_t i = 0; i < count && 8 + 4 * i + 4 <= USABLE; ++i) {
                const std::uint32_t leaf = be32(page.data() + 8 + 4 * i);
                if (leaf != 0 && leaf < m_state.size()) m_state[leaf] = State::Free;
            }
            trunk = be32(page.data());
        }
    }

    /// The payload of a cell whose first `local` bytes are at `at`, the rest on the
    /// overflow chain that starts at the page number after them.
    std::optional<std::string> payload(const std::uint8_t* at, const std::uint8_t* end, std::uint64_t size,
                                       std::size_t local) {
        if (size <= local) {
            if (static_cast<std::size_t>(end - at) < size) return std::nullopt;
            return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(size));
        }
        if (static_cast<std::size_t>(end - at) < local + 4) return std::nullopt;
        // Room for the whole payload up front (never more than the file holds), so
        // that growing leaves no copy of it behind in freed memory.
        std::optional<std::string> out(std::in_place);
        const WipeOnExit wiped{out};
        out->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{m_claimed.size()} * USABLE)));
        out->append(reinterpret_cast<const char*>(at), local);
        std::uint32_t next = be32(at + local);
        while (out->size() < size) {
            // An overflow page belongs to one cell: a page some chain already went
            // through (a loop, or a link forged into another chain) ends this one.
            // So no read holds more than the file, and every page is walked once.
            PlainPage page;
            if (next >= m_claimed.size() || m_claimed[next]) return std::nullopt;
            m_claimed[next] = true;
            if (!load(next, page)) return std::nullopt;
            const std::size_t take = std::min<std::size_t>(USABLE - 4, static_cast<std::size_t>(size) - out->size());
            out->append(reinterpret_cast<const char*>(page.data() + 4), take);
            next = be32(page.data());
        }
        return std::exchange(out, std::nullopt);
    }

    /// Parses a b-tree page; false when it is none or a cell does not parse. Fills
    /// `rows` with the entries of a table leaf whose records have the shape of the
    /// key-value table (two texts), and `listed` with the keys of an index leaf
    /// whose records have the shape of its key index (a text and a row id).
    bool parse_btree(std::uint32_t p, const Page& page, std::vector<std::pair<std::string, std::string>>& rows,
                     std::vector<std::string>& listed) {
        const std::size_t hdr = p == 1 ? 100 : 0;
        const std::uint8_t type = page[hdr];
        const bool leaf = type == TABLE_LEAF || type == INDEX_LEAF;
        if (type != TABLE_LEAF && type != INDEX_LEAF && type != TABLE_INTERIOR && type != INDEX_INTERIOR) return false;
        const std::size_t cells = be16(page.data() + hdr + 3);
        const std::size_t content = be16(page.data() + hdr + 5) == 0 ? 65536 : be16(page.data() + hdr + 5);
        const std::size_t pointers = hdr + (leaf ? 8 : 12);
        if (pointers + 2 * cells > USABLE || (cells > 0 && content > USABLE) ||
            (cells > 0 && content < pointers + 2 * cells)) {
            return false;
        }
        if (!leaf) {
            for (std::size_t i = 0; i < cells; ++i) {
                const std::size_t at = be16(page.data() + pointers + 2 * i);
                if (at < content || at + 4 > USABLE) return false;
            }
            return true;
        }
        const bool strict = m_state[p] != State::Intact;  // judged by structure alone
        const std::uint8_t* end = page.data() + USABLE;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t at = be16(page.data() + pointers + 2 * i);
            if (at < content || at >= USABLE) return false;
            const std::uint8_t* c = page.data() + at;
            auto size = varint(c, end);
            if (!size || *size > 1'000'000'000) return false;
            if (type == TABLE_LEAF && !varint(c, end)) return false;
            // How much of the payload stays on the page (SQLite's file format).
            const std::size_t max_local = type == TABLE_LEAF ? USABLE - 35 : (USABLE - 12) * 64 / 255 - 23;
            const std::size_t min_local = (USABLE - 12) * 32 / 255 - 23;
            std::size_t local = static_cast<std::size_t>(*size);
            if (*size > max_local) {
                const std::size_t k = min_local + static_cast<std::size_t>((*size - min_local) % (USABLE - 4));
                local = k <= max_local ? k : min_local;
            }
            // A cell whose payload spills onto an overflow chain that is damaged loses
            // that one entry; a cell that does not parse on the page itself means, for
            // a page judged by its structure, that the page is not what it seems.
            const bool spills = *size > local;
            const bool page_fault = strict && !spills;
            auto bytes = payload(c, end, *size, local);
            const WipeOnExit wiped{bytes};
            if (!bytes) {
                if (page_fault) return false;
                continue;
            }
            auto record = parse_record(*bytes);
            if (!record) {
                if (page_fault) return false;
                continue;
            }
            const auto& cols = *record;
            if (type == TABLE_LEAF && cols.size() == 2 && is_text(cols[0]) && is_text(cols[1])) {
                if (strict && (!valid_utf8(cols[0].bytes) || !valid_utf8(cols[1].bytes))) {
                    if (page_fault) return false;
                    continue;
                }
                rows.emplace_back(std::string(cols[0].bytes), std::string(cols[1].bytes));
            } else if (type == INDEX_LEAF && cols.size() == 2 && is_text(cols[0]) && is_integer(cols[1])) {
                if (strict && !valid_utf8(cols[0].bytes)) {
                    if (page_fault) return false;
                    continue;
                }
                listed.emplace_back(cols[0].bytes);
            } else if (page_fault && (type == TABLE_LEAF ? cols.size() != 2 && cols.size() != 5 : cols.size() != 2)) {
                return false;  // none of the shapes this file's tables have
            }
        }
        return true;
    }

    CipherFile m_file;
    std::vector<State> m_state;
    std::vector<bool> m_claimed;  //!< overflow pages some chain has gone through
};

}  // namespace

PageRead::~PageRead() {
    for (auto& [k, v] : rows) util::wipe(v);
}

PageRead read_pages(const std::filesystem::path& path, std::span<const std::uint8_t> key) {
    try {
        return Reader(path, key).run();
    } catch (const std::exception&) {
        return {};
    }
}

PageRead read_plain_pages(std::span<const std::uint8_t> plain, bool authenticated) {
    try {
        return Reader(plain, authenticated).run();
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::uint32_t> unauthenticated_pages(const std::filesystem::path& path, std::span<const std::uint8_t> key) {
    std::vector<std::uint32_t> out;
    try {
        CipherFile file(path, key);
        for (std::uint32_t p = 1; p <= file.pages(); ++p) {
            Page stored{};
            if (!file.raw(p, stored) || !file.authentic(p, stored)) out.push_back(p);
        }
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

}  // namespace qarn_wallet_lib::security::storage::pages
