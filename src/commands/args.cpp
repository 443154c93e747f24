/*
 * Turns the named values in a call's JSON arguments into typed C++ values, or into one finished
 * error text. A public reader looks its key up through `find`, hands the JSON value to an element
 * reader, and gets back either the value or a detail that knows nothing of key or command; `fail`
 * then adds both. Small element readers are reused inside larger ones, so index and field suffixes
 * pile up from the inside out. The readers share the caller's JSON by reference, and the secret
 * readers overwrite it, so a secret key can be read for its text only once. `set_duplicates` has
 * to run before `proxy_fetch_request` for repeated fields to be noticed.
 */
#include "commands/args.hpp"

#include <cmath>
#include <limits>

namespace qarn_wallet_lib::commands::args {

namespace {

// Each element reader takes one JSON value and yields the value or a detail text.
struct Detail {
    // Wrapped in its own type so that `Elem<std::string>` can tell an error text from a string
    // that was read.
    std::string text;
};
// The value must stay the first alternative: the readers fetch it with `std::get<0>` and test for
// failure by asking for `Detail`.
template <class T>
using Elem = std::variant<T, Detail>;

// Both integer storages share one name, so the text does not reveal how the parser stored the
// number. The views point at string literals and stay valid.
std::string_view type_name(const Json& v) noexcept {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a floating-point number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::binary: return "binary data";
        // Leaves the switch for the fallback text below; listing it keeps the switch free of a
        // default case.
        case Json::value_t::discarded: break;
    }
    return "nothing";
}

/// An unsigned integer no larger than `max`. Negative integers and fractions are refused.
Elem<std::uint64_t> unsigned_elem(const Json& v, std::uint64_t max, std::string_view expected) {
    // Storage type decides the branch, so 5.0 is refused as a floating-point number even though it
    // has no fraction.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return Detail{invalid_value("integer out of range", expected)};
        return n;
    }
    if (v.is_number_integer()) {
        // Signed storage means the number is negative (non-negative ones parse as unsigned),
        // but a value built in code may be a non-negative signed integer.
        auto n = v.get<std::int64_t>();
        // Must come before the cast below: -1 converted to unsigned would become the largest
        // 64-bit value and be reported as out of range.
        if (n < 0) return Detail{invalid_value("negative integer", expected)};
        if (static_cast<std::uint64_t>(n) > max) return Detail{invalid_value("integer out of range", expected)};
        return static_cast<std::uint64_t>(n);
    }
    return Detail{invalid_type(v, expected)};
}

Elem<std::string> text_elem(const Json& v) {
    if (!v.is_string()) return Detail{invalid_type(v, "a string")};
    return v.get<std::string>();
}

// One wrong element refuses the whole list. For ["a", 7] the detail is "invalid type: an integer,
// expected a string at index 1"; an empty array gives an empty vector.
Elem<std::vector<std::string>> texts_elem(const Json& v) {
    if (!v.is_array()) return Detail{invalid_type(v, "a list of strings")};
    std::vector<std::string> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) return Detail{invalid_type(v[i], "a string") + " at index " + std::to_string(i)};
        out.push_back(v[i].get<std::string>());
    }
    return out;
}

/// Moves the string out of `v` into a self-wiping buffer and zero-fills the parsed copy.
util::SecretString take_secret(Json& v) {
    // `get_ref` needs `v` to hold a string already, so callers check `is_string` first. The
    // reference reaches the text inside the JSON value itself, not a copy, which is what lets the
    // wipe work.
    auto& source = v.get_ref<std::string&>();
    util::SecretString secret(std::string_view{source});
    // Has to follow the construction above, which reads from the same buffer.
    util::wipe(source);
    return secret;
}

/// The member `field` of a record, or the detail for a missing one.
Elem<const Json*> field_of(const Json& record, std::string_view field) {
    auto it = record.find(field);
    if (it == record.end()) return Detail{"missing field `" + std::string(field) + "`"};
    // Points into `record`, so it is good only while the record lives and is not changed.
    return &*it;
}

// Reads one required field of a record into `out`. On failure it returns false with `detail` set
// and leaves `out` alone, so calls can be chained with `||` and the first failing field supplies
// the text.
template <class T, class F>
bool read_field(const Json& record, std::string_view field, T& out, std::string& detail, F&& elem) {
    auto f = field_of(record, field);
    if (auto* d = std::get_if<Detail>(&f)) {
        detail = std::move(d->text);
        return false;
    }
    auto r = elem(*std::get<const Json*>(f));
    if (auto* d = std::get_if<Detail>(&r)) {
        // The field name goes after whatever the element reader wrote. A number first in a
        // `summary` list gives "invalid type: an integer, expected a string at index 0 in field
        // `summary`".
        detail = std::move(d->text) + " in field `" + std::string(field) + "`";
        return false;
    }
    out = std::move(std::get<0>(r));
    return true;
}

}  // namespace

std::string arg_error_text(std::string_view key, std::string_view command, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

std::string invalid_type(const Json& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text.append(type_name(found)).append(", expected ").append(expected);
    return text;
}

// `what` describes the problem and callers pass fixed words such as "negative integer", so the
// offending number stays out of the text.
std::string invalid_value(std::string_view what, std::string_view expected) {
    std::string text = "invalid value: ";
    text.append(what).append(", expected ").append(expected);
    return text;
}

ArgError Args::fail(std::string_view key, std::string_view detail) const {
    return ArgError{arg_error_text(key, m_command, detail)};
}

// Although const, this hands out a mutable pointer, because `m_args` is a reference and constness
// does not extend to its target. The secret readers rely on that to wipe in place.
std::variant<Json*, ArgError> Args::find(std::string_view key) const {
    // Tested first, so a bytes payload gets its own explanation instead of a missing-key error.
    if (m_bytes_payload) {
        std::string detail = "command ";
        detail.append(m_command)
            .append(" expected a value for key ")
            .append(key)
            .append(" but the IPC call used a bytes payload");
        return fail(key, detail);
    }
    // Arguments that are not an object skip the lookup and end in the same missing-key error as an
    // absent key.
    if (m_args.is_object()) {
        auto it = m_args.find(key);
        if (it != m_args.end()) return &*it;
    }
    std::string detail = "command ";
    detail.append(m_command).append(" missing required key ").append(key);
    return fail(key, detail);
}

// The common shape of a required argument: find it (null is a present value of the
// wrong type), then read it with `elem`.
#define QARN_READ_REQUIRED(elem_expr)                                  \
    auto found = find(key);                                            \
    if (auto* e = std::get_if<ArgError>(&found)) return std::move(*e); \
    Json& v = *std::get<Json*>(found);                                 \
    auto r = (elem_expr);                                              \
    if (auto* d = std::get_if<Detail>(&r)) return fail(key, d->text);  \
    return std::move(std::get<0>(r));

// An optional argument: left out or null both mean none.
#define QARN_READ_OPTIONAL(T, elem_expr)                                                               \
    if (!m_bytes_payload && (!m_args.is_object() || !m_args.contains(key))) return std::optional<T>{}; \
    auto found = find(key);                                                                            \
    if (auto* e = std::get_if<ArgError>(&found)) return std::move(*e);                                 \
    Json& v = *std::get<Json*>(found);                                                                 \
    if (v.is_null()) return std::optional<T>{};                                                        \
    auto r = (elem_expr);                                                                              \
    if (auto* d = std::get_if<Detail>(&r)) return fail(key, d->text);                                  \
    return std::optional<T>{std::move(std::get<0>(r))};

Read<std::string> Args::text(std::string_view key) const {QARN_READ_REQUIRED(text_elem(v))}

// None covers only an absent or null value; a number here is still an error. With a bytes payload
// the shortcut for absent keys is skipped, so even an optional argument fails.
Read<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    QARN_READ_OPTIONAL(std::string, text_elem(v))}

Read<bool> Args::boolean(std::string_view key) const {
    // Both branches are spelled as `Elem<bool>` because the conditional operator needs a common
    // type. 0, 1 and "true" are refused.
    QARN_READ_REQUIRED(v.is_boolean() ? Elem<bool>(v.get<bool>()) : Elem<bool>(Detail{invalid_type(v, "a boolean")}))}

Read<std::uint8_t> Args::byte(std::string_view key) const {
    // Reads at 64 bits with a limit of 255, so the cast cannot lose bits: 255 passes, 256 gives
    // "integer out of range". The detail is moved across by hand because the two `Elem` types
    // differ.
    auto narrow = [](const Json& j) -> Elem<std::uint8_t> {
        auto n = unsigned_elem(j, 255, "u8");
        if (auto* d = std::get_if<Detail>(&n)) return std::move(*d);
        return static_cast<std::uint8_t>(std::get<0>(n));
    };
    QARN_READ_REQUIRED(narrow(v))
}

namespace {
// A free function because the required reader, the optional one and the `signatures` field of a
// permit record all use it. 4294967295 is the largest value accepted.
Elem<std::uint32_t> u32_elem(const Json& j) {
    auto n = unsigned_elem(j, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (auto* d = std::get_if<Detail>(&n)) return std::move(*d);
    return static_cast<std::uint32_t>(std::get<0>(n));
}
}  // namespace

Read<std::uint32_t> Args::u32(std::string_view key) const {QARN_READ_REQUIRED(u32_elem(v))}

Read<std::optional<std::uint32_t>> Args::opt_u32(std::string_view key) const {
    QARN_READ_OPTIONAL(std::uint32_t, u32_elem(v))}

Read<std::uint64_t> Args::u64(std::string_view key) const {
    // The limit is the type's own maximum, so only negative numbers and other JSON types are
    // refused here.
    QARN_READ_REQUIRED(unsigned_elem(v, std::numeric_limits<std::uint64_t>::max(), "u64"))}

Read<double> Args::coordinate(std::string_view key) const {
    // An integer beyond 2^53 may be rounded when converted to double.
    QARN_READ_REQUIRED(v.is_number() ? Elem<double>(v.get<double>())
                                     : Elem<double>(Detail{invalid_type(v, "a number")}))}

Read<std::vector<std::string>> Args::texts(std::string_view key) const {QARN_READ_REQUIRED(texts_elem(v))}

Read<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto elem = [](const Json& j) -> Elem<std::vector<std::uint8_t>> {
        if (!j.is_array()) return Detail{invalid_type(j, "a list of bytes")};
        std::vector<std::uint8_t> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            auto n = unsigned_elem(j[i], 255, "u8");
            // For [1, 300] the detail reads "invalid value: integer out of range, expected u8 at
            // index 1".
            if (auto* d = std::get_if<Detail>(&n)) return Detail{std::move(d->text) + " at index " + std::to_string(i)};
            out.push_back(static_cast<std::uint8_t>(std::get<0>(n)));
        }
        return out;
    };
    QARN_READ_REQUIRED(elem(v))
}

Read<util::SecretString> Args::secret(std::string_view key) const {
    // Takes a non-const reference, unlike the plain readers, because `take_secret` overwrites the
    // parsed string.
    auto elem = [](Json& j) -> Elem<util::SecretString> {
        if (!j.is_string()) return Detail{invalid_type(j, "a string")};
        return take_secret(j);
    };
    QARN_READ_REQUIRED(elem(v))
}

Read<std::vector<util::SecretString>> Args::secret_texts(std::string_view key) const {
    auto elem = [](Json& j) -> Elem<std::vector<util::SecretString>> {
        if (!j.is_array()) return Detail{invalid_type(j, "a list of strings")};
        // Check every element before taking any, so a refused list leaves nothing half-moved.
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (!j[i].is_string()) return Detail{invalid_type(j[i], "a string") + " at index " + std::to_string(i)};
        }
        std::vector<util::SecretString> out;
        out.reserve(j.size());
        // Each item is known to be a string by now, which `take_secret` requires.
        for (auto& item : j) out.push_back(take_secret(item));
        return out;
    };
    QARN_READ_REQUIRED(elem(v))
}

Read<signing_permit::PermitRequest> Args::permit_request(std::string_view key) const {
    auto elem = [](const Json& j) -> Elem<signing_permit::PermitRequest> {
        if (!j.is_object()) return Detail{invalid_type(j, "a PermitRequest record")};
        signing_permit::PermitRequest out;
        std::string detail;
        // Runs before the unknown-field check, so a record that both lacks a field and carries an
        // extra one is reported for the missing field.
        if (!read_field(j, "kind", out.kind, detail, text_elem) ||
            !read_field(j, "wallet_id", out.wallet_id, detail, text_elem) ||
            !read_field(j, "network", out.network, detail, text_elem) ||
            !read_field(j, "signatures", out.signatures, detail, u32_elem) ||
            !read_field(j, "summary", out.summary, detail, texts_elem)) {
            return Detail{detail};
        }
        // The record has exactly these five fields: anything else is refused, so a
        // page cannot smuggle options the permit dialog never showed.
        for (const auto& [name, value] : j.items()) {
            (void)value;
            // This list must match the fields read above; a field added there but not here would
            // make each record carrying it fail.
            if (name != "kind" && name != "wallet_id" && name != "network" && name != "signatures" &&
                name != "summary") {
                return Detail{
                    "unknown field in a PermitRequest record, expected one of `kind`, `wallet_id`, `network`, "
                    "`signatures`, `summary`"};
            }
        }
        return out;
    };
    QARN_READ_REQUIRED(elem(v))
}

Read<std::vector<signer::OwnershipEntry>> Args::ownership_entries(std::string_view key) const {
    auto elem = [](const Json& j) -> Elem<std::vector<signer::OwnershipEntry>> {
        if (!j.is_array()) return Detail{invalid_type(j, "a list of OwnershipEntry records")};
        std::vector<signer::OwnershipEntry> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            const Json& item = j[i];
            // Built before the checks so that both kinds of failure carry the position: a second
            // record without an address gives "missing field `address` at index 1".
            const std::string at = " at index " + std::to_string(i);
            if (!item.is_object()) return Detail{invalid_type(item, "an OwnershipEntry record") + at};
            signer::OwnershipEntry entry;
            std::string detail;
            if (!read_field(item, "network_id", entry.network_id, detail, text_elem) ||
                !read_field(item, "address", entry.address, detail, text_elem)) {
                return Detail{detail + at};
            }
            out.push_back(std::move(entry));
        }
        return out;
    };
    QARN_READ_REQUIRED(elem(v))
}

const std::string* Args::duplicate_in(std::string_view key) const {
    // Null until `set_duplicates` is called, and then no argument counts as having a repeated
    // field.
    if (m_duplicates == nullptr) return nullptr;
    auto it = m_duplicates->find(key);
    // Points into the caller's map, which must therefore outlive the use of the result.
    return it == m_duplicates->end() ? nullptr : &it->second;
}

Read<http_proxy::ProxyFetchRequest> Args::proxy_fetch_request(std::string_view key) const {
    // A field given twice is an argument error, not the last one winning.
    if (const std::string* twice = duplicate_in(key); twice != nullptr && find(key).index() == 0)
        return fail(key, "duplicate field `" + *twice + "`");
    auto headers_elem = [](const Json& j) -> Elem<std::vector<std::pair<std::string, std::string>>> {
        if (!j.is_object()) return Detail{invalid_type(j, "an object of strings")};
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(j.size());
        for (auto it = j.begin(); it != j.end(); ++it) {
            // Once `read_field` adds its suffix, a numeric header gives "invalid type: an integer,
            // expected a string for a header value in field `headers`".
            if (!it.value().is_string()) return Detail{invalid_type(it.value(), "a string") + " for a header value"};
            out.emplace_back(it.key(), it.value().get<std::string>());
        }
        return out;
    };
    auto elem = [&](const Json& j) -> Elem<http_proxy::ProxyFetchRequest> {
        if (!j.is_object()) return Detail{invalid_type(j, "a ProxyFetchRequest record")};
        http_proxy::ProxyFetchRequest out;
        std::string detail;
        if (!read_field(j, "url", out.url, detail, text_elem) ||
            !read_field(j, "method", out.method, detail, text_elem) ||
            !read_field(j, "headers", out.headers, detail, headers_elem)) {
            return Detail{detail};
        }
        // Handled outside `read_field`, which would treat absence as an error. Absent and null
        // both leave `out.body` as it was constructed, while an empty string is assigned.
        if (auto it = j.find("body"); it != j.end() && !it->is_null()) {
            if (!it->is_string()) return Detail{invalid_type(*it, "a string or null") + " in field `body`"};
            out.body = it->get<std::string>();
        }
        if (auto it = j.find("timeout_ms"); it != j.end() && !it->is_null()) {
            // Zero and values up to the 64-bit maximum pass through unchanged; -5 gives "invalid
            // value: negative integer, expected u64 or null in field `timeout_ms`".
            auto n = unsigned_elem(*it, std::numeric_limits<std::uint64_t>::max(), "u64 or null");
            if (auto* d = std::get_if<Detail>(&n)) return Detail{std::move(d->text) + " in field `timeout_ms`"};
            out.timeout_ms = std::get<0>(n);
        }
        return out;
    };
    QARN_READ_REQUIRED(elem(v))
}

#undef QARN_READ_REQUIRED
#undef QARN_READ_OPTIONAL

}  // namespace qarn_wallet_lib::commands::args
