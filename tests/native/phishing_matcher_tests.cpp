/*
 * Checks the parts that decide whether a URL is a phishing page, from the set of host names up to
 * the final verdict. The list tests share one path: build() turns JSON configurations into a list
 * through the real payload parser, and judge() runs a URL through the parser, the matcher and the
 * verdict, then flattens the result to one line that a table of cases can compare. Where a fast
 * routine could drift from its definition, the test holds it against a plain reference on random
 * input. The generators have fixed seeds, so a failure comes back on the next run.
 */
#include "phishing_fixtures.hpp"
#include "security/phishing/list.hpp"
#include "security/phishing/matcher.hpp"
#include "security/phishing/confusables.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace phishing_fixtures;
namespace url = qarn_wallet_lib::net::url;

// Inserts 5,000 names without reserving room, so the table has to grow many times while earlier
// names must stay findable and in order.
TEST(HostTableTest, NamesAreFoundAcrossGrowthAndKeptInInsertionOrder) {
    qarn_wallet_lib::security::phishing::HostTable table;  // no reservation: it grows as names come
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("host-" + std::to_string(i) + ".example");
    for (const auto& n : names) EXPECT_TRUE(table.insert(n));
    // The second pass gives the same names after all growth is over. A name lost while growing
    // would be taken as new here and return true.
    for (const auto& n : names) EXPECT_FALSE(table.insert(n)) << "a name given twice is kept once";
    EXPECT_EQ(table.size(), names.size());
    for (const auto& n : names) EXPECT_TRUE(table.contains(n)) << n;
    // Near misses of stored names: the empty name, one past the last number, one letter short at
    // the end, one short at the front, and another case. Lookup compares whole names byte for
    // byte, so callers have to lower-case a host before asking.
    for (const char* absent : {"", "host-5000.example", "host-1.exampl", "ost-1.example", "HOST-1.example"})
        EXPECT_FALSE(table.contains(absent)) << absent;
    // With both ends given for both ranges, std::equal also compares the lengths, so a missing or
    // extra name at the end fails too.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), names.begin(), names.end()));
    // A lookup has to work on a table that has never held a name.
    EXPECT_FALSE(qarn_wallet_lib::security::phishing::HostTable().contains("a.example"));
}

// Many names at once land as one insertion after another would: a name already in
// the set, or given twice in the batch, is kept once, at its first place. Taking
// the batch's text over (into an empty set, or copying it into one that already
// holds names) keeps the same names.
TEST(HostTableTest, InsertAllKeepsWhatInsertingInTurnKeeps) {
    namespace phl = qarn_wallet_lib::security::phishing;
    // Drawing 20,000 names from 12,000 possible ones must give at least 8,000 repeats, so the
    // merging of duplicates inside one batch is exercised whatever the seed.
    std::mt19937 rng(5);
    std::vector<std::string> batch;
    for (int i = 0; i < 20000; ++i) batch.push_back("n" + std::to_string(rng() % 12000) + ".example");
    batch.push_back("");
    batch.push_back("a");
    batch.push_back("abcdefg.h");  // names of every length around one eight-byte word
    std::string names;
    // Each entry is the offset just past one name in the joined text, and a name starts where the
    // one before it ended. The names "ab", "" and "a" would give 2, 2, 3, so the empty name shows
    // up as two equal ends.
    std::vector<std::uint32_t> ends;
    for (const auto& n : batch) {
        names += n;
        ends.push_back(static_cast<std::uint32_t>(names.size()));
    }
    // The second start already holds two names. If n7.example comes again in the batch, it must
    // keep its place ahead of the batch's names.
    for (const std::vector<std::string>& before :
         {std::vector<std::string>{}, std::vector<std::string>{"n7.example", "kept.example"}}) {
        // The first table is filled by plain insertion and serves as the reference for the two
        // bulk ways.
        phl::HostTable one_by_one, all_at_once, taken;
        for (phl::HostTable* t : {&one_by_one, &all_at_once, &taken})
            for (const auto& b : before) t->insert(b);
        for (const auto& n : batch) one_by_one.insert(n);
        all_at_once.insert_all(names, ends);
        // The table takes over the string it is given, so it gets a copy of its own; the joined
        // text is needed again for the second round of the loop.
        taken.take_all(std::string(names), ends);
        for (const phl::HostTable* t : {&all_at_once, &taken}) {
            // At most 12,004 different names can be present (12,000 numbered ones, the three added
            // by hand and kept.example), well under the 20,003 in the batch.
            EXPECT_LT(t->size(), batch.size());
            EXPECT_TRUE(std::equal(t->begin(), t->end(), one_by_one.begin(), one_by_one.end())) << before.size();
            for (const auto& n : batch) EXPECT_TRUE(t->contains(n)) << n;
            // The numbers stop at 11,999, so this name cannot have come from the batch.
            EXPECT_FALSE(t->contains("n12000.example"));
        }
        EXPECT_TRUE(taken.insert("later.example")) << "a set that took its text over still grows";
        EXPECT_TRUE(taken.contains("later.example"));
        // Looks up an old name once more after the insertion, since adding to text that was taken
        // over must not lose the names already in it.
        EXPECT_TRUE(taken.contains(batch.front()));
    }
}

// Builds a list from bare configurations, going through the payload parser but not through a
// signature. If the payload is refused, the reason is recorded first and std::get then throws, so
// no test carries on without a list.
ph::PhishingList build(const nlohmann::json& configs) {
    const auto r = ph::parse_list_payload(to_bytes(payload(V0, configs)));
    if (const auto* e = std::get_if<ph::PhishingListError>(&r)) ADD_FAILURE() << e->text();
    return ph::build_phishing_list(std::get<ph::Payload>(r), ph::ListOrigin::Bundled);
}

// "allowed", "blocked <kind> <matched> <source> (<host>)" or "not_checked <reason>".
std::string judge(const ph::PhishingList& list, std::string_view text) {
    // Text that the URL parser refuses never reaches the matcher. It gets a word of its own, so a
    // mistyped case cannot pass for an allowed one.
    const auto u = url::parse(text);
    if (!u) return "unparsable";
    const ph::PhishingVerdict v = ph::verdict_of(ph::match_url(list, *u), list.version);
    switch (v.kind) {
        case ph::PhishingVerdict::Kind::Allowed: return "allowed";
        case ph::PhishingVerdict::Kind::Blocked:
            return fmt::format("blocked {} {} {} ({})", ph::match_kind_text(v.hit.kind), v.hit.matched,
                               ph::list_source_text(v.hit.source), v.hit.host);
        case ph::PhishingVerdict::Kind::NotChecked: return "not_checked " + v.reason;
    }
    // A kind the switch does not name ends up here, and since no expected text is "?", the case
    // fails.
    return "?";
}

TEST(PhishingListTest, HostEntriesAreNormalisedOrRefused) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"*.example.com", std::nullopt},
        {"a..example.com", std::nullopt},
        {"example.com:8443", std::nullopt},
        {"user@example.com", std::nullopt},
        {"user:pw@example.com", std::nullopt},
        {"example.com/path", std::nullopt},
        {"example.com?q=1", std::nullopt},
        {"example.com#f", std::nullopt},
        {" \t\u3000 ", std::nullopt},
        {"", std::nullopt},
        {std::string(254, 'a'), std::nullopt},
        {" EXAMPLE.com ", "example.com"},
        {"\u3000example.com\u00A0", "example.com"},
        {"example.com:443", "example.com"},
        {"example.com.", "example.com"},
        {"[::ffff:1.2.3.4]", "1.2.3.4"},
        {"[64:ff9b::102:304]", "1.2.3.4"},
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"0x7f.1", "127.0.0.1"},
        {"M\u00fcnchen.DE", "xn--mnchen-3ya.de"},
        {"localhost", "localhost"},
    };
    for (const auto& [entry, expect] : cases) EXPECT_EQ(ph::normalise_list_host(entry), expect) << entry;
}

// The list-entry normalisation must give exactly what the URL parser gives for the
// same host, whichever road it takes inside.
TEST(PhishingListTest, NormalisationAgreesWithTheUrlParser) {
    // The slow but plain definition: put the entry where a host goes in an https URL and see what
    // the parser makes of it.
    auto reference = [](const std::string& e) -> std::optional<std::string> {
        const auto u = url::parse("https://" + e + "/");
        // An entry that spills out of the host is not a host. "a:80" leaves a port, "a/b" a longer
        // path and "a@b" a user name, and each is refused instead of being cut down to its host
        // part.
        if (!u || u->port() || u->pathname() != "/" || !u->username().empty() || !u->password().empty())
            return std::nullopt;
        // The URL parser accepts empty labels, as in double..dot.example, but no list entry may
        // have one, so the reference refuses them on its own.
        auto h = ph::host_text(*u);
        if (!h || h->empty() || h->find("..") != std::string::npos || h->front() == '.' || h->back() == '.')
            return std::nullopt;
        return h;
    };
    // Hand-picked entries for the branches. The URL standard reads a host as an IPv4 address when
    // its last label is a number, so example.123, example.09 and example.0x1f fail as addresses,
    // while example.0xg1, example.1a and 999999999999.com stay ordinary names.
    for (const std::string e : {"Example.COM",
                                "a-b.example",
                                "-lead.example",
                                "trail-.example",
                                "1.2.3.4",
                                "example.123",
                                "example.0x1f",
                                "example.0xg1",
                                "0x7f.1",
                                "1.2.3.4.",
                                "xn--mnchen-3ya.de",
                                "XN--MNCHEN-3YA.DE",
                                "xn--zz.example",
                                "ab--cd.example",
                                "localhost",
                                "a.b.c.d.e.f",
                                "example.com.",
                                "999999999999.com",
                                "example.09",
                                "example.1a",
                                "longer-host.example.",
                                ".leading-dot.example",
                                "double..dot.example",
                                "trailing.example..",
                                "sixteen-bytes.io",
                                "abcdefg.xn--p1ai",
                                "abcdefgh-XN--p1ai.com",
                                "abcdefgh--.com",
                                "abcdefgh.com-",
                                "under_score.example",
                                "M\xC3\xBCnchen-and-more.de",
                                "exampleexample.com\xFF"}) {
        EXPECT_EQ(ph::normalise_list_host(e), reference(e)) << e;
    }
    // Seeded random entries from the bytes that steer the roads ("." and "-" runs,
    // "xn--", digits, capitals, bytes just outside the plain ranges and one beyond
    // ASCII), of lengths around and across eight-byte words.
    std::mt19937 rng(11);
    const std::string alphabet[] = {"a", "b", "Z", "x", "n", "X", "N", "0", "9", "1", ".", ".",       "-",
                                    "-", "a", "z", "_", "[", "`", "{", "@", ":", "/", ",", "\xC3\xBC"};
    for (int i = 0; i < 20000; ++i) {
        std::string e;
        // The loop stops once the length is reached. Since the last symbol of the alphabet takes
        // two bytes, an entry can run one byte over, to 41 at most.
        const std::size_t len = 1 + rng() % 40;
        while (e.size() < len) e += alphabet[rng() % std::size(alphabet)];
        EXPECT_EQ(ph::normalise_list_host(e), reference(e)) << e;
    }
}

// Mixes good, duplicate and refused entries in every list of the first configuration, then checks
// what was kept and that both totals add up. A refused entry is dropped and counted, and the rest
// of the list still loads.
TEST(PhishingListTest, BuildCountsBlockedAndDropped) {
    const ph::PhishingList list = build(nlohmann::json::array({
        {{"name", "metamask"},
         {"tolerance", 1},
         {"allowlist", {"localhost", "[2001:db8::1]", "good.example", "*.bad"}},
         {"blocklist", {"localhost", "evil.example", "EVIL.example", "a..b"}},
         {"blocklistPaths",
          {"host.example/A%20B/c", "host.example/a b/c", "host.example\\x", "host.example//x//y", "host.example/p\\q",
           "host.example/./x", "host.example/a/../b", "host.example/", "host.example:8443/x",
           "host.example/" + std::string(1100, 'a')}},
         {"fuzzylist", {"metamask.io", "io", "*.x.io"}}},
        {{"name", "qarn"}, {"tolerance", 0}, {"blocklist", {"evil.example", "1.2.3.4"}}},
    }));
    ASSERT_EQ(list.configs.size(), 2u);
    const ph::ConfigMatcher& c = list.configs[0];
    EXPECT_EQ(c.allow.size(), 1u);  // localhost (one label) and the IPv6 address (one "label") are dropped
    EXPECT_EQ(c.block.size(), 2u);  // localhost, evil.example (the duplicate merges silently)
    // Four of the ten path entries survive. The first two decode to the same path and are both
    // kept, so paths are not merged the way equal hosts are.
    ASSERT_EQ(c.paths.size(), 4u);
    EXPECT_EQ(c.paths[0].display, "host.example/a b/c");
    EXPECT_EQ(c.paths[1].display, "host.example/a b/c");
    // Empty segments vanish, so "//x//y" becomes x and y. A backslash after the first slash
    // separates segments just as a slash does, which turns "/p\q" into p and q.
    EXPECT_EQ(c.paths[2].segments, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(c.paths[3].segments, (std::vector<std::string>{"p", "q"}));
    // "io" has no label in front of its last one, hence no stem to compare, and the wildcard is
    // not a host. Only metamask.io remains.
    ASSERT_EQ(c.fuzzy.size(), 1u);
    EXPECT_EQ(c.fuzzy[0].stem, "metamask");
    EXPECT_EQ(c.fuzzy[0].host, "metamask.io");
    // Two hosts and four paths from the first configuration plus two hosts from the second.
    // evil.example counts once in each configuration, its repeat within the first adds to neither
    // total, and allowlist and fuzzy entries are not blocked entries.
    EXPECT_EQ(list.blocked, 2u + 4u + 2u);
    // allow: localhost, IPv6, *.bad; block: a..b; paths: backslash only, ".", "..", empty, port, too long;
    // fuzzy: one label, wildcard.
    EXPECT_EQ(list.dropped, 3u + 1u + 6u + 2u);
}

// Path entries and the paths of visited URLs can only be compared if equal paths always yield
// equal segments, whatever their escapes, case or separators.
TEST(PhishingListTest, PathSegmentsDecodeLowerCaseAndSplit) {
    EXPECT_EQ(ph::path_segments("/A%20B/c"), (std::vector<std::string>{"a b", "c"}));
    // Decoding comes before splitting. "%2F" turns into a slash and leaves only empty pieces,
    // which are dropped, and the blanks around "z" are trimmed.
    EXPECT_EQ(ph::path_segments("//x\\Y/%2F/ z /"), (std::vector<std::string>{"x", "y", "z"}));
    // Lower-casing can lengthen text: U+0130 becomes "i" plus a combining dot. A byte that is not
    // valid UTF-8 becomes U+FFFD instead of failing the whole path.
    EXPECT_EQ(ph::path_segments("/%C4%B0/%ff"), (std::vector<std::string>{"i\xCC\x87", "\xEF\xBF\xBD"}));
    EXPECT_EQ(ph::path_segments("/\xEF\xBB\xBF"),
              (std::vector<std::string>{"\xEF\xBB\xBF"}));  // U+FEFF is not white space
    // The stem is all but the last label, so a name of one label has an empty stem and nothing to
    // be compared by.
    EXPECT_EQ(ph::host_stem("a.b.c"), "a.b");
    EXPECT_EQ(ph::host_stem("localhost"), "");
}

// Fixes the order in which the rules apply: path entries, then the allowlist, then the blocklist,
// then lookalikes. Two configurations show which source is reported when both hold the host.
TEST(PhishingMatcherTest, PrecedenceAndKinds) {
    const ph::PhishingList list = build(nlohmann::json::array({
        {{"name", "metamask"},
         {"tolerance", 1},
         {"allowlist", {"good.example", "metamask.io"}},
         {"blocklist", {"bad.good.example", "evil.example", "both.example", "zz", "1.2.3.4", "[2001:db8::1]"}},
         {"blocklistPaths", {"good.example/a/b"}},
         {"fuzzylist", {"metamask.io", "uniswap.org"}}},
        {{"name", "qarn"},
         {"tolerance", 0},
         {"blocklist", {"both.example", "qarn-only.example"}},
         {"fuzzylist", {"qarnwallet.app"}}},
    }));
    // A path entry covers its exact host only, and matches whole leading segments: /a/b/c falls
    // under /a/b, /ab does not. Lookalikes are compared by stem, so metamsk.com matches
    // metamask.io one edit away despite the other ending, and metamask.com matches with no edit at
    // all because only metamask.io is on the allowlist. metamuskk is two edits away and passes at
    // tolerance 1.
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://evil.example/", "not_checked not an http(s) URL"},
        {"javascript:alert(1)", "not_checked not an http(s) URL"},
        {"https://evil.example../", "not_checked an empty last label"},
        {"https://evil.example./", "blocked blocklist evil.example metamask (evil.example)"},
        {"https://EVIL.example:8443/x?y#z", "blocked blocklist evil.example metamask (evil.example)"},
        // allowlist over blocklist; a path entry over the allowlist
        {"https://bad.good.example/", "allowed"},
        {"https://good.example/", "allowed"},
        {"https://good.example/A/B", "blocked path good.example/a/b metamask (good.example)"},
        {"https://good.example/a/b/c?q", "blocked path good.example/a/b metamask (good.example)"},
        {"https://good.example/a%2Fb", "blocked path good.example/a/b metamask (good.example)"},
        {"https://good.example/a/x%2F..%2Fb", "blocked path good.example/a/b metamask (good.example)"},
        {"https://good.example/a/../a/b", "blocked path good.example/a/b metamask (good.example)"},
        {"https://good.example/a", "allowed"},
        {"https://good.example/ab", "allowed"},
        {"https://sub.good.example/a/b", "allowed"},
        {"https://www.good.example/a/b", "allowed"},
        // parent domains, first configuration wins
        {"https://x.y.evil.example/", "blocked blocklist evil.example metamask (x.y.evil.example)"},
        {"https://both.example/", "blocked blocklist both.example metamask (both.example)"},
        {"https://qarn-only.example/", "blocked blocklist qarn-only.example qarn (qarn-only.example)"},
        {"https://anything.zz/", "blocked blocklist zz metamask (anything.zz)"},
        // IP hosts: exact, mapped forms, never fuzzy
        {"http://1.2.3.4/", "blocked blocklist 1.2.3.4 metamask (1.2.3.4)"},
        {"http://[::ffff:1.2.3.4]/", "blocked blocklist 1.2.3.4 metamask (1.2.3.4)"},
        {"http://0x01020304/", "blocked blocklist 1.2.3.4 metamask (1.2.3.4)"},
        {"http://1.2.3.5/", "allowed"},
        {"http://[2001:db8::1]/", "blocked blocklist [2001:db8::1] metamask ([2001:db8::1])"},
        // lookalikes at tolerance 1
        {"https://metamusk.io/", "blocked fuzzy metamask.io metamask (metamusk.io)"},
        {"https://metamsk.com/", "blocked fuzzy metamask.io metamask (metamsk.com)"},
        {"https://www.metamsk.com/", "blocked fuzzy metamask.io metamask (www.metamsk.com)"},
        {"https://metamask.com/", "blocked fuzzy metamask.io metamask (metamask.com)"},
        {"https://metamask.io/", "allowed"},
        {"https://metamuskk.io/", "allowed"},
        {"https://mmtamusk.io/", "allowed"},
        {"https://qarnwalet.app/", "allowed"},  // tolerance 0 never matches
        {"https://localhost/", "allowed"},
        // "met\u0113amsk": a diacritic and a swap, two edits away in what it looks like too
        {"https://xn--metamsk-y7a.io/", "allowed"},
        // a homograph (Cyrillic \u0430) is judged by what it looks like
        {"https://met\u0430mask.io/", "blocked fuzzy metamask.io metamask (xn--metmask-4fg.io)"},
    };
    for (const auto& [u, expect] : cases) EXPECT_EQ(judge(list, u), expect) << u;
}

// With tolerance 1, these spellings would pass if only the letters as written were compared.
// "rnetarnask" is two letters longer than "metamask" and so at least two edits away, yet both fold
// to the same skeleton.
TEST(PhishingMatcherTest, LookalikesCompareWhatTheUserSees) {
    // The protected names are on the allowlist as well as the fuzzy list. Without that they would
    // match themselves with no edits and be blocked.
    const ph::PhishingList list = build(nlohmann::json::array({
        {{"name", "metamask"},
         {"tolerance", 1},
         {"allowlist", {"metamask.io", "uniswap.org", "qarnwallet.app"}},
         {"fuzzylist", {"metamask.io", "uniswap.org", "qarnwallet.app"}}},
    }));
    const std::pair<const char*, const char*> cases[] = {
        // Cyrillic е and а for the Latin letters
        {"https://m\u0435t\u0430m\u0430sk.io/", "blocked fuzzy metamask.io metamask (xn--mtmsk-5veb0b.io)"},
        // Greek ι and α
        {"https://un\u03b9sw\u03b1p.org/", "blocked fuzzy uniswap.org metamask (xn--unswp-g9d7c.org)"},
        // digit one for the letter l, twice (two edits as written, none as seen)
        {"https://qarnwa11et.app/", "blocked fuzzy qarnwallet.app metamask (qarnwa11et.app)"},
        // "rn" for "m", twice
        {"https://rnetarnask.io/", "blocked fuzzy metamask.io metamask (rnetarnask.io)"},
        // a lookalike under a subdomain counts like the bare lookalike
        {"https://wallet.metamesk.io/", "blocked fuzzy metamask.io metamask (wallet.metamesk.io)"},
        {"https://login.secure.m\u0435t\u0430m\u0430sk.io/x",
         "blocked fuzzy metamask.io metamask (login.secure.xn--mtmsk-5veb0b.io)"},
        {"https://app.qarnwa11et.com/", "blocked fuzzy qarnwallet.app metamask (app.qarnwa11et.com)"},
        // the protected names themselves and their subdomains still pass
        {"https://metamask.io/", "allowed"},
        {"https://portfolio.metamask.io/", "allowed"},
        {"https://app.uniswap.org/", "allowed"},
        {"https://qarnwallet.app/", "allowed"},
        // and names that neither read nor look alike
        {"https://example.com/", "allowed"},
        {"https://metamask.example.com/", "allowed"},
        {"https://m\u00fcnchen.de/", "allowed"},
        {"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/", "allowed"},
    };
    for (const auto& [u, expect] : cases) EXPECT_EQ(judge(list, u), expect) << u;
}

// A skeleton is only a key for comparing and is not meant to be shown. Since "m" folds to "rn",
// even the genuine name changes, and both sides of a comparison must be folded.
TEST(PhishingMatcherTest, SkeletonsFoldConfusablesAndKeepDots) {
    EXPECT_EQ(ph::visual_skeleton("metamask"), U"rnetarnask");
    // A punycode label is decoded before folding, so the Cyrillic letters inside it reach the same
    // skeleton as the Latin name.
    EXPECT_EQ(ph::visual_skeleton("xn--mtmsk-5veb0b"), U"rnetarnask");
    EXPECT_EQ(ph::visual_skeleton("c0inbase.qarnwa11et"), U"coinbase.qarnwallet");
    EXPECT_EQ(ph::visual_skeleton("xn--zz"), U"xn--zz") << "an undecodable label is taken as written";
}

// This configuration has no allowlist, so the listed name itself is reported as its own lookalike
// at distance 0. Being on the fuzzy list does not exempt a host.
TEST(PhishingMatcherTest, IdnEntriesAndHostsCompareInPunycode) {
    const ph::PhishingList list =
        build(nlohmann::json::array({{{"name", "qarn"}, {"tolerance", 2}, {"fuzzylist", {"m\u00fcnzen.de"}}}}));
    // The stem is compared in its ASCII (punycode) form, as the URL parser gives it.
    EXPECT_EQ(judge(list, "https://m\u00fcnzen.de/"), "blocked fuzzy xn--mnzen-kva.de qarn (xn--mnzen-kva.de)");
}

// Compares the dumped text and not the parsed values, so a change in member order fails as well.
TEST(PhishingMatcherTest, VerdictsSerialiseInMemberOrder) {
    // The largest 64-bit version must come out digit for digit; a trip through a double, which
    // holds 53 bits exactly, would round it.
    ph::PhishingVerdict blocked = ph::verdict_of(ph::make_hit("a.b", ph::MatchKind::Fuzzy, "c.d", ph::ListSource::Qarn),
                                                 std::uint64_t{18'446'744'073'709'551'615u});
    EXPECT_EQ(
        blocked.to_json().dump(),
        R"({"verdict":"blocked","host":"a.b","kind":"fuzzy","matched":"c.d","source":"qarn","listVersion":18446744073709551615})");
    EXPECT_EQ(ph::verdict_of(ph::NotBlocked{}, 7).to_json().dump(), R"({"verdict":"allowed","listVersion":7})");
    // "Not blocked" means nothing when there was no list to look in, so a missing version turns it
    // into not_checked instead of allowed.
    EXPECT_EQ(ph::verdict_of(ph::NotBlocked{}, std::nullopt).to_json().dump(),
              R"({"verdict":"not_checked","reason":"list_unavailable"})");
    // A host that cannot be judged keeps its own reason even when the list is missing too, and a
    // missing list is reported as such even if a version is passed along.
    EXPECT_EQ(ph::verdict_of(ph::Unjudgeable{"no host"}, std::nullopt).to_json().dump(),
              R"({"verdict":"not_checked","reason":"no host"})");
    EXPECT_EQ(ph::verdict_of(ph::ListUnavailable{}, 3).reason, "list_unavailable");
}

// The result is the edit distance when it is within the limit and nullopt beyond it, so callers
// learn that a name is too far away but not how far.
TEST(PhishingMatcherTest, BoundedDistance) {
    auto d = [](std::u32string_view a, std::u32string_view b, std::size_t t) { return ph::bounded_distance(a, b, t); };
    EXPECT_EQ(d(U"metamask", U"metamask", 0), 0u);
    EXPECT_EQ(d(U"metamask", U"metamsk", 1), 1u);
    EXPECT_EQ(d(U"metamask", U"metamusk", 1), 1u);
    // "matemask" needs two replacements, e by a and a by e. Exchanging letters is not counted as
    // one edit, so the pair fails at limit 1 and gives 2 at limit 2.
    EXPECT_EQ(d(U"metamask", U"matemask", 1), std::nullopt);
    EXPECT_EQ(d(U"metamask", U"matemask", 2), 2u);
    // The lengths differ by three, and each edit changes the length by at most one, so no distance
    // within 2 is possible.
    EXPECT_EQ(d(U"abc", U"abcdef", 2), std::nullopt);
    EXPECT_EQ(d(U"", U"abc", 3), 3u);

    // The banded computation agrees with the full table on random short strings.
    auto full = [](std::u32string_view a, std::u32string_view b) {
        // Cell [i][j] holds the edits between the first i letters of a and the first j of b. The
        // first row and column are the cost of building from nothing, one edit per letter.
        std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); ++i) t[i][0] = i;
        for (std::size_t j = 0; j <= b.size(); ++j) t[0][j] = j;
        // Takes the cheapest of dropping a letter, adding one, or pairing the last two, which is
        // free when they are equal. For "ab" and "b" the last cell is the minimum of 2, 3 and 1 +
        // 0, so 1.
        for (std::size_t i = 1; i <= a.size(); ++i)
            for (std::size_t j = 1; j <= b.size(); ++j)
                t[i][j] =
                    std::min({t[i - 1][j] + 1, t[i][j - 1] + 1, t[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        return t[a.size()][b.size()];
    };
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        // Lengths from 0 to 9 over three letters keep chance matches frequent, so distances fall
        // on both sides of limits 0 to 3. Empty strings occur too.
        std::u32string a(rng() % 10, U'a'), b(rng() % 10, U'a');
        for (auto& c : a) c = U'a' + static_cast<char32_t>(rng() % 3);
        for (auto& c : b) c = U'a' + static_cast<char32_t>(rng() % 3);
        const std::size_t t = rng() % 4;
        const std::size_t want = full(a, b);
        // A true distance of 3 at limit 2 must come back as nullopt, not as 3 and not as a value
        // cut off at the limit.
        EXPECT_EQ(d(a, b, t), want <= t ? std::optional<std::size_t>(want) : std::nullopt);
    }
}

}  // namespace
