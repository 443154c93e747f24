// Developer tool: verifies a phishing-list file against the pinned keys of this
// build (or keys given with --pin HEX:ID), prints its header and what it holds,
// and judges each further argument (or each line of standard input) as a URL.
//
//   phishing_list_check [--pin HEX:ID]... LIST_FILE [URL...]
#include "net/url.hpp"
#include "security/phishing/builtin.hpp"
#include "security/phishing/file.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/matcher.hpp"

#include <sodium.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace ph = qarn_wallet_lib::security::phishing;
namespace url = qarn_wallet_lib::net::url;

namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra byte that pop_back then drops:
    // 64 input bytes need 129 characters and return 128.
    std::string s(n * 2 + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

// Prints the text, a tab and the verdict as JSON. Text that does not parse as a URL still gets a
// line, so one bad input does not end the run.
void judge(const ph::PhishingList& list, const std::string& text) {
    const auto u = url::parse(text);
    if (!u) {
        std::cout << text << "\t" << ph::PhishingVerdict::not_checked("invalid_url").to_json().dump() << "\n";
        return;
    }
    std::cout << text << "\t" << ph::verdict_of(ph::match_url(list, *u), list.version).to_json().dump() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<ph::PinnedKey> pins;
    int i = 1;
    // Pins must come before the list file: the loop stops at the first other argument and leaves i
    // on it.
    for (; i + 1 < argc && std::string(argv[i]) == "--pin"; i += 2) {
        const std::string pin = argv[i + 1];
        const std::size_t colon = pin.rfind(':');
        ph::PinnedKey k;
        std::size_t len = 0;
        // Requiring the colon at index 64 also rejects a pin without one, and it runs first so
        // that the 64 characters read as hex exist.
        if (colon != 64 || sodium_hex2bin(k.public_key.data(), 32, pin.data(), 64, nullptr, &len, nullptr) != 0 ||
            len != 32) {
            std::cerr << "a pin is 64 hex digits, \":\" and the key id\n";
            return 2;
        }
        k.key_id = std::stoull(pin.substr(colon + 1));
        pins.push_back(k);
    }
    // Pins from the command line replace the built-in keys; they are not added to them.
    if (pins.empty()) pins = ph::build_pinned_keys();
    if (i >= argc) {
        std::cerr << "usage: phishing_list_check [--pin HEX:ID]... LIST_FILE [URL...]\n";
        return 2;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[i] << "\n";
        return 2;
    }
    const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in), {});
    std::cout << "size\t" << file.size() << "\n";
    // The header is printed before verification, so a refused file still shows its key id and
    // signature; these values are unproven at this point.
    if (file.size() >= ph::LIST_HEADER_LEN) {
        std::uint64_t id = 0;
        // The key id is little-endian in bytes 8 to 15, so the loop starts at the highest: bytes
        // 01 02 followed by zeros give 513.
        for (int b = 7; b >= 0; --b) id = (id << 8) | file[8 + static_cast<std::size_t>(b)];
        std::cout << "magic\t" << std::string(file.begin(), file.begin() + 8) << "\nkey id\t" << id << "\nsignature\t"
                  << hex(file.data() + 16, 64) << "\n";
    }
    auto r = ph::verify_phishing_list(file, pins);
    // A refused list exits with 1, while bad arguments or an unreadable file exit with 2.
    if (const auto* e = std::get_if<ph::PhishingListError>(&r)) {
        std::cout << "verdict\trefused: " << e->text() << "\n";
        return 1;
    }
    const ph::PhishingList list = ph::build_phishing_list(std::get<ph::Payload>(r), ph::ListOrigin::Bundled);
    std::cout << "verdict\tverified\nversion\t" << list.version << "\ngeneratedAt\t" << list.generated_at
              << "\nblocked\t" << list.blocked << "\ndropped\t" << list.dropped << "\n";
    for (const ph::ConfigMatcher& c : list.configs)
        std::cout << "config\t" << ph::list_source_text(c.source) << " tolerance " << unsigned{c.tolerance}
                  << ": allow " << c.allow.size() << ", block " << c.block.size() << ", paths " << c.paths.size()
                  << ", fuzzy " << c.fuzzy.size() << "\n";
    // Standard input is read only when no URL was given and it is not a terminal, so an
    // interactive run ends after the summary instead of waiting.
    if (i + 1 < argc) {
        for (int k = i + 1; k < argc; ++k) judge(list, argv[k]);
    } else if (!isatty(0)) {
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty()) judge(list, line);
    }
    return 0;
}
