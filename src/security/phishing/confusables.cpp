/*
 * Reduces a host name to a form in which look-alike names become equal, for comparison rather than
 * display. The name is split at its dots; plain labels are built from a table of per-character
 * skeletons, while punycode labels are decoded and passed whole to ICU. Both ways end in
 * skeleton_of, so their results are comparable: "mail.com" and "rnail.com" both give "rnail.corn".
 * When ICU or the decoding fails, the text as written is used instead. The checker and the table
 * are built on first use and then only read.
 */
#include "security/phishing/confusables.hpp"

#include <idn2.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qarn_wallet_lib::security::phishing {

namespace {

struct SpoofCloser {
    void operator()(USpoofChecker* c) const noexcept { uspoof_close(c); }
};

// One checker for the process; uspoof_getSkeleton only reads it.
const USpoofChecker* checker() {
    // Initialisation of a local static runs once even with several threads. A failed open is kept
    // as null for the life of the process, and skeleton_of then returns empty each time.
    static const std::unique_ptr<USpoofChecker, SpoofCloser> c = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&status);
        if (U_FAILURE(status)) {
            if (sc != nullptr) uspoof_close(sc);
            sc = nullptr;
        }
        return std::unique_ptr<USpoofChecker, SpoofCloser>(sc);
    }();
    return c.get();
}

// The lower-cased skeleton of UTF-16 text, as scalar values; empty on failure.
std::u32string skeleton_of(const std::u16string& text) {
    const USpoofChecker* sc = checker();
    if (sc == nullptr) return {};
    UErrorCode status = U_ZERO_ERROR;
    // A skeleton can be longer than its text, as "m" becomes "rn", so the first buffer is
    // generous; a longer result takes the second call.
    std::u16string skel(text.size() * 4 + 8, u'\0');
    int32_t n =
        uspoof_getSkeleton(sc, 0, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                           reinterpret_cast<UChar*>(skel.data()), static_cast<int32_t>(skel.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU functions do nothing when entered with a failure status, so it must be cleared
        // before the retry. After an overflow, n holds the length needed.
        status = U_ZERO_ERROR;
        skel.assign(static_cast<std::size_t>(n), u'\0');
        n = uspoof_getSkeleton(sc, 0, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                               reinterpret_cast<UChar*>(skel.data()), n, &status);
    }
    if (U_FAILURE(status)) return {};
    skel.resize(static_cast<std::size_t>(n));
    std::u32string out;
    out.reserve(skel.size());
    for (std::size_t i = 0; i < skel.size();) {
        UChar32 c = 0;
        // Joins a surrogate pair into one scalar value and moves i past it.
        U16_NEXT(skel.data(), i, skel.size(), c);
        // Lower-casing comes after the mapping because the skeleton itself can hold capitals: a
        // zero maps to "O", which must end up equal to the letter "o".
        out.push_back(static_cast<char32_t>(u_tolower(c)));
    }
    return out;
}

// The skeletons of the characters an ASCII host can hold, taken from ICU once:
// for ASCII text the skeleton is the concatenation of its characters' own.
const std::array<std::u32string, 128>& ascii_skeletons() {
    static const std::array<std::u32string, 128> table = [] {
        std::array<std::u32string, 128> t;
        for (char32_t c = 0; c < 128; ++c) {
            const bool host_char = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-';
            if (!host_char) {
                // Characters outside a-z, 0-9 and the hyphen stand for themselves, capitals
                // included, so names are expected in lower case.
                t[c] = std::u32string(1, c);
                continue;
            }
            std::u32string s = skeleton_of(std::u16string(1, static_cast<char16_t>(c)));
            t[c] = s.empty() ? std::u32string(1, c) : std::move(s);
        }
        return t;
    }();
    return table;
}

void append_ascii(std::u32string& out, std::string_view ascii) {
    const auto& table = ascii_skeletons();
    for (const char ch : ascii) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 128) {
            out += table[b];
        } else {
            out.push_back(static_cast<char32_t>(b));
        }
    }
}

// One label: a punycode label in its Unicode form, any other as written.
void append_label(std::u32string& out, std::string_view label) {
    // Setting bit 0x20 folds ASCII case, so "XN--" matches too. A bare "xn--" has nothing to
    // decode and is taken as written.
    const bool ace =
        label.size() > 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
    if (!ace) {
        append_ascii(out, label);
        return;
    }
    const std::string ace_text(label);
    char* decoded = nullptr;
    if (idn2_to_unicode_8z8z(ace_text.c_str(), &decoded, 0) != IDN2_OK || decoded == nullptr) {
        if (decoded != nullptr) idn2_free(decoded);
        append_ascii(out, label);
        return;
    }
    std::u16string utf16;
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    // This first call only measures. With no buffer it reports an overflow even when all is well,
    // hence the reset; text that is truly invalid fails again in the second call and ends in the
    // fallback below.
    u_strFromUTF8(nullptr, 0, &n, decoded, -1, &status);
    status = U_ZERO_ERROR;
    utf16.assign(static_cast<std::size_t>(n), u'\0');
    u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), n, nullptr, decoded, -1, &status);
    idn2_free(decoded);
    std::u32string skel = U_SUCCESS(status) ? skeleton_of(utf16) : std::u32string();
    if (skel.empty()) {
        append_ascii(out, label);
        return;
    }
    out += skel;
}

}  // namespace

std::u32string visual_skeleton(std::string_view name) {
    std::u32string out;
    out.reserve(name.size() + 8);
    std::size_t start = 0;
    // Runs once more than there are dots, so empty labels and a trailing dot keep their place:
    // "a." gives "a", a dot and an empty label.
    for (;;) {
        const std::size_t dot = name.find('.', start);
        append_label(out, name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        out.push_back(U'.');
        start = dot + 1;
    }
    return out;
}

}  // namespace qarn_wallet_lib::security::phishing
