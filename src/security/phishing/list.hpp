// The compiled phishing list: per configuration an allow set, a block set, path
// entries and lookalike entries, all in the normalised forms that the matcher
// also gives page URLs. Built once from a verified payload, then shared read-only.
#pragma once

#include "net/url.hpp"
#include "security/phishing/payload.hpp"
#include "util/unicode_text.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

/// Where a list came from: "bundled", "cache" or "remote".
enum class ListOrigin : std::uint8_t { Bundled = 0, Cache = 1, Remote = 2 };
[[nodiscard]] std::string_view list_origin_text(ListOrigin origin) noexcept;

/// A string hash keyed with random bytes drawn once per process, so that no fixed
/// set of names collides in every process.
struct HostHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view s) const noexcept;
};

/// A set of host names compiled once and then only read: every name lies in one
/// text buffer of the set's own, and an open-addressing table (linear probing, at
/// most half full) of 32-bit hash tags and entry numbers finds them. No allocation
/// per name. Iterates in insertion order.
class HostTable {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const HostTable* table, std::size_t i) : m_table(table), m_i(i) {}
        std::string_view operator*() const { return m_table->at(m_i); }
        const_iterator& operator++() {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++m_i;
            return old;
        }
        bool operator==(const const_iterator& o) const { return m_i == o.m_i; }

    private:
        const HostTable* m_table = nullptr;
        std::size_t m_i = 0;
    };

    /// Room for `names` names of `text_bytes` bytes in all, so that building grows nothing.
    void reserve(std::size_t names, std::size_t text_bytes);
    /// Adds `host` (copied into the set's text); false when it is already there.
    bool insert(std::string_view host);
    /// Adds the names that `names` holds one after the other, name i ending at
    /// `ends[i]`, exactly as `insert` of each in turn would (a name already there is
    /// skipped). Faster for many names: the hashes are computed first, so that each
    /// name's slot is fetched from memory while earlier names are placed.
    void insert_all(std::string_view names, std::span<const std::uint32_t> ends);
    /// The same as `insert_all`, but an empty set keeps `names` itself as its text
    /// instead of copying it (a name given twice then leaves its second copy unused
    /// in that text). A set that already holds names copies them as `insert_all` does.
    void take_all(std::string&& names, std::span<const std::uint32_t> ends);
    [[nodiscard]] bool contains(std::string_view host) const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return m_items.size(); }
    [[nodiscard]] bool empty() const noexcept { return m_items.empty(); }
    [[nodiscard]] std::string_view at(std::size_t i) const noexcept {
        return std::string_view(m_text.data() + m_items[i].offset, m_items[i].length);
    }
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, m_items.size()}; }

private:
    struct Item {
        std::uint32_t offset;
        std::uint32_t length;
    };
    /// The slot that holds `host`, or the empty slot where it would go.
    [[nodiscard]] std::size_t probe(std::string_view host, std::uint64_t hash) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t tag = hash >> 32;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == 0) return i;
            if ((slot >> 32) == tag && at(static_cast<std::uint32_t>(slot) - 1) == host) return i;
        }
    }
    bool insert_hashed(std::string_view host, std::uint64_t hash);
    /// Hashes and enters each name of `names` (copying its text when `copy`, else
    /// `names` is `m_text`); the caller has reserved room for all of them.
    void place_all(std::string_view names, std::span<const std::uint32_t> ends, bool copy);
    void rehash(std::size_t slots);

    std::string m_text;
    std::vector<Item> m_items;
    /// 0 for an empty slot, else the hash's upper 32 bits over the entry number + 1.
    std::vector<std::uint64_t> m_slots;
};
using HostSet = HostTable;

struct PathEntry {
    std::vector<std::string> segments;  //!< at least one, none "." or ".."
    std::string host;
    std::string display;  //!< host, "/", segments joined with "/"
};

struct FuzzyEntry {
    std::string stem;         //!< the host without its last label, never empty
    std::u32string stem_cps;  //!< the stem as Unicode scalar values
    std::u32string skeleton;  //!< what the stem looks like (`visual_skeleton`), computed once per list
    std::string host;
};

struct ConfigMatcher {
    std::vector<PathEntry> paths;
    /// Indices into `paths` by host, in list order: only entries of the URL's own host can match.
    std::unordered_map<std::string, std::vector<std::uint32_t>, HostHash, std::equal_to<>> paths_by_host;
    std::vector<FuzzyEntry> fuzzy;
    HostSet allow;
    HostSet block;
    std::uint8_t tolerance = 0;
    ListSource source = ListSource::Metamask;
};

struct PhishingList {
    std::string generated_at;
    std::vector<ConfigMatcher> configs;
    std::uint64_t blocked = 0;  //!< block set sizes plus path entries, over all configurations
    std::uint32_t dropped = 0;  //!< entries refused by normalisation (saturating)
    std::uint64_t version = 0;
    ListOrigin origin = ListOrigin::Bundled;
};

/// Compiles a payload; never fails (refused entries only count in `dropped`).
[[nodiscard]] PhishingList build_phishing_list(const Payload& payload, ListOrigin origin);

/// The normalised host of one list entry, or none when the entry is refused
/// (empty, over 253 bytes, not a bare host, a port other than 443, user
/// information, a path or query, an empty or wildcard label).
[[nodiscard]] std::optional<std::string> normalise_list_host(std::string_view entry);

/// The host of `url` as list entries are compared: a domain without one trailing
/// ".", dotted IPv4, IPv4-mapped and NAT64 IPv6 folded to their IPv4 address,
/// other IPv6 bracketed. None when the URL has no (or an empty) host.
[[nodiscard]] std::optional<std::string> host_text(const net::url::Url& url);

/// True when the host of `url` is an IP address (also the folded IPv6 forms).
[[nodiscard]] bool host_is_ip(const net::url::Url& url) noexcept;

/// Percent-decodes `path` (invalid UTF-8 becomes U+FFFD), lower-cases it fully and
/// splits it on "/" and "\", trimming white space and skipping empty pieces.
[[nodiscard]] std::vector<std::string> path_segments(std::string_view path);

/// The host without its last label ("" for a single label).
[[nodiscard]] std::string_view host_stem(std::string_view host) noexcept;

/// Unicode White_Space (25 code points; U+FEFF is not one of them), and text
/// without it at either end.
using util::is_unicode_white_space;
using util::trim_unicode_white_space;

/// UTF-8 to scalar values, invalid sequences as U+FFFD.
[[nodiscard]] std::u32string utf8_to_scalars(std::string_view text);

}  // namespace qarn_wallet_lib::security::phishing
