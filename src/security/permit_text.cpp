/*
 * Turns untrusted summary lines into plain text for the permit confirmation and builds its title
 * and body. Lines go through sanitize_summary first; permit_dialog_text then wraps them and puts
 * them under its own header without filtering them again, so callers must pass sanitised lines.
 * Text is decoded to scalar values, worked on in that form and encoded back to UTF-8, so that
 * limits and cuts fall on whole characters.
 */
#include "security/permit_text.hpp"

#include "security/signer_networks.hpp"
#include "util/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qarn_wallet_lib::security::permit_text {

namespace {

// Lies above U+10FFFF, the last Unicode code point, so it cannot be mistaken for a real character.
constexpr char32_t BROKEN = 0xFFFFFFFF;  // a byte that is not valid UTF-8

// Scalar values of `s`; every byte that does not begin a valid sequence is BROKEN.
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const util::Utf8Sequence seq = util::read_utf8_sequence(s, i);
        out.push_back(seq.valid ? seq.scalar : BROKEN);
        // An invalid byte is passed over alone, so a valid character right behind it is still
        // read.
        i += seq.valid ? seq.length : 1;
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t c : s) util::append_utf8(out, c);
    return out;
}

constexpr std::array<char32_t, 22> SYMBOLS = {0x00B7, 0x2026, 0x2192, 0x2190, 0x2248, 0x2264, 0x2265, 0x00B1,
                                              0x00D7, 0x00F7, 0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D,
                                              0x20AC, 0x00A3, 0x00A5, 0x20BF, 0x00B0, 0x2122};

std::string network_label(std::string_view network, bool long_form) {
    // One key serves all EVM networks, so the label names the key rather than suggest that the
    // signature is tied to a single network.
    if (signer_networks::is_evm_network(network)) {
        return long_form ? "EVM key (the same key on every EVM network)" : "EVM key";
    }
    return std::string(network);
}

std::string count_text(std::uint32_t signatures) {
    return fmt::format("{} signature{}", signatures, signatures == 1 ? "" : "s");
}

}  // namespace

bool is_allowed_char(char32_t c) noexcept {
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xC0 && c <= 0x24F) return true;
    // The three exceptions are unassigned code points inside the Greek range.
    if (c >= 0x386 && c <= 0x3CE) return c != 0x38B && c != 0x38D && c != 0x3A2;
    if (c >= 0x400 && c <= 0x45F) return true;
    if (c >= 0x5D0 && c <= 0x5EA) return true;
    // The gap between the two Arabic ranges leaves out U+0640, the stretching character, which
    // only lengthens a word.
    if ((c >= 0x621 && c <= 0x63A) || (c >= 0x641 && c <= 0x64A)) return true;
    if (c >= 0x3041 && c <= 0x3096) return true;
    if ((c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC) return true;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3)) return true;
    return std::find(SYMBOLS.begin(), SYMBOLS.end(), c) != SYMBOLS.end();
}

std::string sanitize_permit_line(std::string_view line) {
    const std::u32string in = decode(line);
    std::u32string replaced;
    replaced.reserve(in.size());
    // Spans a run of disallowed characters: "a", two control characters and "b" give "a?b". An
    // allowed character, a space included, ends the run.
    bool last_was_replacement = false;
    for (const char32_t c : in) {
        if (c != BROKEN && is_allowed_char(c)) {
            replaced.push_back(c);
            last_was_replacement = false;
        } else if (!last_was_replacement) {
            replaced.push_back(U'?');
            last_was_replacement = true;
        }
    }
    std::u32string collapsed;
    collapsed.reserve(replaced.size());
    for (std::size_t i = 0; i < replaced.size();) {
        if (replaced[i] == U' ') {
            ++i;
            continue;
        }
        // With no space left, find returns npos and min turns it into the end of the text. Writing
        // the separator only before a later word is what leaves no leading or trailing space.
        const std::size_t end = std::min(replaced.find(U' ', i), replaced.size());
        if (!collapsed.empty()) collapsed.push_back(U' ');
        collapsed.append(replaced, i, end - i);
        i = end;
    }
    // Both ends stay visible, so a long line cannot hide its ending. With 200 characters, 79 + 1 +
    // 80 = 160 remain and the 41 in the middle are dropped. The cut comes after collapsing, so
    // padding with spaces does not use up the limit.
    if (collapsed.size() > MAX_LINE_CHARS) {
        std::u32string cut = collapsed.substr(0, 79);
        cut.push_back(0x2026);
        cut.append(collapsed, collapsed.size() - 80, 80);
        collapsed = std::move(cut);
    }
    return encode(collapsed);
}

std::vector<std::string> sanitize_summary(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string s = sanitize_permit_line(line);
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> wrap_permit_line(std::string_view line, std::size_t width) {
    // A zero width would make the hard cut below remove nothing, and the loop would never end.
    if (width == 0) width = 1;
    std::u32string rest = decode(line);
    std::vector<std::string> pieces;
    const auto emit = [&](std::u32string_view piece) {
        std::string s(SHOWN_LINE_PREFIX);
        s += encode(piece);
        pieces.push_back(std::move(s));
    };
    while (rest.size() > width) {
        std::size_t found = 0;
        // The search starts at index width, since a space there still leaves a full piece before
        // it: "hello world" at width 5 gives "hello" and "world". It stops at 1 because 0 means
        // that no space was found.
        for (std::size_t p = width; p >= 1; --p) {
            if (rest[p] == U' ') {
                found = p;
                break;
            }
        }
        if (found != 0) {
            emit(std::u32string_view(rest).substr(0, found));
            // Also removes the space at the break, so the next piece does not begin with it.
            rest.erase(0, found + 1);
        } else {
            emit(std::u32string_view(rest).substr(0, width));
            rest.erase(0, width);
        }
    }
    emit(rest);
    return pieces;
}

// Counts with the same wrapping that permit_dialog_text uses, so the number matches the lines
// shown there. An empty line still counts as one, because wrapping it gives a lone prefix.
std::size_t count_wrapped_lines(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& line : lines) n += wrap_permit_line(line, WRAP_WIDTH).size();
    return n;
}

std::string permit_dialog_title(signing_permit::PermitKind kind, std::string_view network, std::uint32_t signatures) {
    return fmt::format("{} \u00B7 {} \u00B7 {}", count_text(signatures), network_label(network, false),
                       signing_permit::kind_info(kind).dialog_title);
}

std::string permit_dialog_text(std::string_view wallet_id, signing_permit::PermitKind kind, std::string_view network,
                               std::uint32_t signatures, const std::vector<std::string>& lines) {
    std::string text = fmt::format(
        "Qarn Wallet will sign with:\n{} \u00B7 {} \u00B7 up to {} \u00B7 valid {} min\n\n"
        "Details from the app (not verified by Qarn Wallet):",
        wallet_id, network_label(network, true), count_text(signatures), signing_permit::kind_info(kind).minutes);
    // The line feed goes before each piece, which starts the first one below the header and leaves
    // none at the end.
    for (const auto& line : lines) {
        for (const auto& piece : wrap_permit_line(line, WRAP_WIDTH)) {
            text.push_back('\n');
            text += piece;
        }
    }
    return text;
}

}  // namespace qarn_wallet_lib::security::permit_text
