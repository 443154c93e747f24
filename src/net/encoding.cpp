#include "net/encoding.hpp"

#include "util/unicode_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qarn_wallet_lib::net::encoding {
namespace {

// The Encoding Standard's label table.
const std::unordered_map<std::string_view, std::string_view>& labels() {
    static const auto table = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        auto add = [&m](std::string_view name, std::initializer_list<std::string_view> ls) {
            for (auto l : ls) m.emplace(l, name);
        };
        add("UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"});
        add("IBM866", {"866", "cp866", "csibm866", "ibm866"});
        add("ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                           "iso_8859-2:1987", "l2", "latin2"});
        add("ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                           "iso_8859-3:1988", "l3", "latin3"});
        add("ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                           "iso_8859-4:1988", "l4", "latin4"});
        add("ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                           "iso_8859-5", "iso_8859-5:1988"});
        add("ISO-8859-6",
            {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
             "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"});
        add("ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                           "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"});
        add("ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                           "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"});
        add("ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"});
        add("ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"});
        add("ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"});
        add("ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"});
        add("ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"});
        add("ISO-8859-16", {"iso-8859-16"});
        add("KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"});
        add("KOI8-U", {"koi8-ru", "koi8-u"});
        add("macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"});
        add("windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"});
        add("windows-1250", {"cp1250", "windows-1250", "x-cp1250"});
        add("windows-1251", {"cp1251", "windows-1251", "x-cp1251"});
        add("windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                             "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                             "us-ascii", "windows-1252", "x-cp1252"});
        add("windows-1253", {"cp1253", "windows-1253", "x-cp1253"});
        add("windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                             "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"});
        add("windows-1255", {"cp1255", "windows-1255", "x-cp1255"});
        add("windows-1256", {"cp1256", "windows-1256", "x-cp1256"});
        add("windows-1257", {"cp1257", "windows-1257", "x-cp1257"});
        add("windows-1258", {"cp1258", "windows-1258", "x-cp1258"});
        add("x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"});
        add("GBK",
            {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"});
        add("gb18030", {"gb18030"});
        add("Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"});
        add("EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"});
        add("ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"});
        add("Shift_JIS",
            {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"});
        add("EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
                       "ksc5601", "ksc_5601", "windows-949"});
        add("replacement",
            {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"});
        add("UTF-16BE", {"unicodefffe", "utf-16be"});
        add("UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"});
        add("x-user-defined", {"x-user-defined"});
        return m;
    }();
    return table;
}

// ICU's converter for each legacy encoding the Encoding Standard defines.
const char* icu_name(std::string_view encoding) {
    static const std::unordered_map<std::string_view, const char*> names = {
        {"IBM866", "ibm-866"},
        {"ISO-8859-2", "ISO-8859-2"},
        {"ISO-8859-3", "ISO-8859-3"},
        {"ISO-8859-4", "ISO-8859-4"},
        {"ISO-8859-5", "ISO-8859-5"},
        {"ISO-8859-6", "ISO-8859-6"},
        {"ISO-8859-7", "ISO-8859-7"},
        {"ISO-8859-8", "ISO-8859-8"},
        {"ISO-8859-8-I", "ISO-8859-8"},
        {"ISO-8859-10", "ISO-8859-10"},
        {"ISO-8859-13", "ISO-8859-13"},
        {"ISO-8859-14", "ISO-8859-14"},
        {"ISO-8859-15", "ISO-8859-15"},
        {"ISO-8859-16", "ISO-8859-16"},
        {"KOI8-R", "KOI8-R"},
        {"KOI8-U", "KOI8-U"},
        {"macintosh", "macintosh"},
        {"windows-874", "windows-874"},
        {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"},
        {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"},
        {"windows-1255", "windows-1255"},
        {"windows-1256", "windows-1256"},
        {"windows-1257", "windows-1257"},
        {"windows-1258", "windows-1258"},
        {"x-mac-cyrillic", "x-mac-cyrillic"},
        {"GBK", "GB18030"},
        {"gb18030", "GB18030"},
        {"Big5", "Big5-HKSCS"},
        {"EUC-JP", "EUC-JP"},
        {"ISO-2022-JP", "ISO-2022-JP"},
        {"Shift_JIS", "windows-31j"},
        {"EUC-KR", "windows-949"},
    };
    auto it = names.find(encoding);
    return it == names.end() ? nullptr : it->second;
}

// windows-1252's bytes 0x80..0x9F; the rest is Latin-1.
constexpr std::array<char16_t, 32> CP1252_HIGH = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_windows_1252(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0)
            util::append_utf8(out, CP1252_HIGH[b - 0x80]);
        else
            util::append_utf8(out, b);
    }
    return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    auto unit = [&](std::size_t at) -> char16_t {
        const auto a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    while (i + 1 < in.size()) {
        const char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                const char16_t l = unit(i);
                if (l >= 0xDC00 && l <= 0xDFFF) {
                    i += 2;
                    util::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(l) - 0xDC00));
                    continue;
                }
            }
            out += util::UTF8_REPLACEMENT;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += util::UTF8_REPLACEMENT;
        } else {
            util::append_utf8(out, u);
        }
    }
    if (i < in.size()) out += util::UTF8_REPLACEMENT;  // an odd trailing byte
    return out;
}

void UCNV_TO_U_CALLBACK_FFFD(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                             UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    const UChar fffd = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

std::optional<std::string> decode_icu(std::string_view in, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
    if (U_FAILURE(status) || !conv) return std::nullopt;
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_FFFD, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::vector<UChar> units(in.size() * 2 + 16);
    const int32_t len = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), in.data(),
                                      static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(units.data()), static_cast<std::size_t>(len) * 2);
    return decode_utf16(bytes, false);
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

std::string utf8_repair(std::string_view in) { return util::replace_invalid_utf8(in); }

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    const auto& t = labels();
    auto it = t.find(ascii_lower(trim(label)));
    if (it == t.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const auto next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        pos = next == std::string_view::npos ? next : pos + 1 + next;
        const auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lower(trim(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
    // A byte-order mark decides before any label.
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_repair(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);

    std::string_view encoding = "UTF-8";
    if (content_type) {
        if (auto label = charset_of(*content_type))
            if (auto e = encoding_for_label(*label)) encoding = *e;
    }
    if (encoding == "UTF-8") return utf8_repair(bytes);
    if (encoding == "windows-1252") return decode_windows_1252(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string(util::UTF8_REPLACEMENT);
    if (encoding == "x-user-defined") {
        std::string out;
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (b < 0x80)
                out.push_back(ch);
            else
                util::append_utf8(out, 0xF780 + (b - 0x80));
        }
        return out;
    }
    if (const char* name = icu_name(encoding))
        if (auto decoded = decode_icu(bytes, name)) return std::move(*decoded);
    // No converter for this encoding on this system: read it as UTF-8.
    return utf8_repair(bytes);
}

}  // namespace qarn_wallet_lib::net::encoding
