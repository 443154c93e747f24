// Build-time maker of the phishing list built into the executable. Never shipped.
//
//   phishing_list_maker sign  --own F [--public F] --key-id N (--secret-key F | --throwaway-pubkey-out F) --out F
//   phishing_list_maker embed --list F --pin HEX:ID --pin HEX:ID --out F.cpp
//
// `sign` assembles the payload (the public eth-phishing-detect configuration as
// "metamask", then our own as "qarn"), gzips it and signs it in the list file
// format. With --secret-key it signs with that key (a file holding the 32-byte
// seed as 64 hex digits); otherwise it makes a throwaway key, writes only its
// public half and forgets the secret, so that nothing fetched from the mirrors
// ever verifies against a development build. `embed` writes the C++ source that
// carries the list file and the pinned keys. A --pin of "throwaway:ID" pins a
// fresh random key whose secret nobody holds.
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& what) {
    std::cerr << "phishing_list_maker: " << what << "\n";
    std::exit(1);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(data.data(), static_cast<std::streamsize>(data.size()))) die("cannot write " + path);
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

Bytes unhex(const std::string& s) {
    if (s.size() % 2 != 0) die("odd hex length");
    Bytes out(s.size() / 2);
    std::size_t bin_len = 0;
    if (sodium_hex2bin(out.data(), out.size(), s.data(), s.size(), nullptr, &bin_len, nullptr) != 0 ||
        bin_len != out.size())
        die("bad hex");
    return out;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

Bytes gzip(const std::string& in) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) die("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string iso_time(std::uint64_t secs) {
    std::int64_t z = static_cast<std::int64_t>(secs / 86400) + 719468;
    const std::int64_t era = z / 146097, doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const std::uint64_t t = secs % 86400;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<unsigned long long>(t / 3600),
                  static_cast<unsigned long long>(t / 60 % 60), static_cast<unsigned long long>(t % 60));
    return buf;
}

std::string sha256_hex(const Bytes& b) {
    std::uint8_t h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, b.data(), b.size());
    return hex(h, sizeof h);
}

nlohmann::ordered_json string_list(const nlohmann::json& src, const char* key) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (src.contains(key))
        for (const auto& v : src.at(key)) out.push_back(v.get<std::string>());
    return out;
}

std::string assemble_payload(const std::string& own_path, const std::string& public_path) {
    const Bytes own_bytes = read_file(own_path);
    const nlohmann::json own = nlohmann::json::parse(own_bytes.begin(), own_bytes.end());
    const std::uint64_t version = own.at("version").get<std::uint64_t>();

    nlohmann::ordered_json p;
    p["format"] = 1;
    p["version"] = version;
    p["generatedAt"] = iso_time(version);
    p["sources"] = nlohmann::ordered_json::array();
    p["configs"] = nlohmann::ordered_json::array();
    if (!public_path.empty()) {
        const Bytes pub_bytes = read_file(public_path);
        const nlohmann::json pub = nlohmann::json::parse(pub_bytes.begin(), pub_bytes.end());
        p["sources"].push_back({{"name", "eth-phishing-detect"},
                                {"licence", "DBAD"},
                                {"url", "https://github.com/MetaMask/eth-phishing-detect"},
                                {"sha256", sha256_hex(pub_bytes)}});
        nlohmann::ordered_json c;
        c["name"] = "metamask";
        c["tolerance"] = pub.value("tolerance", 2);
        // The package's legacy configuration names the lists whitelist and blacklist.
        c["allowlist"] = string_list(pub, pub.contains("allowlist") ? "allowlist" : "whitelist");
        c["blocklist"] = string_list(pub, pub.contains("blocklist") ? "blocklist" : "blacklist");
        c["fuzzylist"] = string_list(pub, "fuzzylist");
        p["configs"].push_back(c);
    }
    p["sources"].push_back({{"name", "qarn"},
                            {"licence", "proprietary"},
                            {"url", "tools/phishing/qarn_list.json"},
                            {"sha256", sha256_hex(own_bytes)}});
    nlohmann::ordered_json c;
    c["name"] = "qarn";
    c["tolerance"] = own.value("tolerance", 1);
    c["allowlist"] = string_list(own, "allowlist");
    c["blocklist"] = string_list(own, "blocklist");
    c["blocklistPaths"] = string_list(own, "blocklistPaths");
    c["fuzzylist"] = string_list(own, "fuzzylist");
    p["configs"].push_back(c);
    return p.dump();
}

std::string list_file(const Bytes& body, std::uint64_t key_id, const std::uint8_t* sk) {
    std::string msg = "qarn-phishing-list/v1";
    msg.push_back('\0');
    msg.append(body.begin(), body.end());
    std::uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    std::string f = "QRPHISH1";
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<char>(key_id >> (8 * i)));
    f.append(reinterpret_cast<const char*>(sig), sizeof sig);
    f.append(body.begin(), body.end());
    return f;
}

std::multimap<std::string, std::string> parse_args(int argc, char** argv, int from) {
    std::multimap<std::string, std::string> a;
    for (int i = from; i + 1 < argc; i += 2) a.emplace(argv[i], argv[i + 1]);
    if ((argc - from) % 2 != 0) die("arguments come in pairs");
    return a;
}

std::string arg(const std::multimap<std::string, std::string>& a, const std::string& k, bool required = true) {
    const auto it = a.find(k);
    if (it == a.end()) {
        if (required) die("missing " + k);
        return {};
    }
    return it->second;
}

int sign(const std::multimap<std::string, std::string>& a) {
    const Bytes body = gzip(assemble_payload(arg(a, "--own"), arg(a, "--public", false)));
    const std::uint64_t key_id = std::stoull(arg(a, "--key-id"));
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    const std::string key_file = arg(a, "--secret-key", false);
    if (!key_file.empty()) {
        const Bytes raw = read_file(key_file);
        Bytes seed = unhex(trim(std::string(raw.begin(), raw.end())));
        if (seed.size() != crypto_sign_SEEDBYTES) die("the secret key file must hold a 32-byte seed in hex");
        crypto_sign_seed_keypair(pk, sk, seed.data());
        sodium_memzero(seed.data(), seed.size());
    } else {
        crypto_sign_keypair(pk, sk);
        write_file(arg(a, "--throwaway-pubkey-out"), hex(pk, sizeof pk) + "\n");
    }
    write_file(arg(a, "--out"), list_file(body, key_id, sk));
    sodium_memzero(sk, sizeof sk);
    return 0;
}

int embed(const std::multimap<std::string, std::string>& a) {
    const Bytes list = read_file(arg(a, "--list"));
    std::ostringstream o;
    o << "// Generated by phishing_list_maker from the built-in phishing list: do not edit.\n"
         "#include \"security/phishing/builtin.hpp\"\n\n"
         "namespace qarn_wallet_lib::security::phishing {\n\nnamespace {\nconst std::uint8_t LIST[] = {";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i % 24 == 0) o << "\n";
        o << static_cast<unsigned>(list[i]) << ",";
    }
    o << "\n};\n}  // namespace\n\n"
         "std::span<const std::uint8_t> builtin_list_file() { return {LIST, sizeof LIST}; }\n\n"
         "const std::vector<PinnedKey>& build_pinned_keys() {\n    static const std::vector<PinnedKey> KEYS = {\n";
    const auto [first, last] = a.equal_range("--pin");
    for (auto it = first; it != last; ++it) {
        const std::string& pin = it->second;
        const std::size_t colon = pin.rfind(':');
        if (colon == std::string::npos) die("a pin is HEX:ID");
        std::string key_hex = trim(pin.substr(0, colon));
        if (key_hex.rfind("file=", 0) == 0) {
            const Bytes raw = read_file(key_hex.substr(5));
            key_hex = trim(std::string(raw.begin(), raw.end()));
        }
        Bytes pk;
        if (key_hex == "throwaway") {
            std::uint8_t p[crypto_sign_PUBLICKEYBYTES], s[crypto_sign_SECRETKEYBYTES];
            crypto_sign_keypair(p, s);
            sodium_memzero(s, sizeof s);
            pk.assign(p, p + sizeof p);
        } else {
            pk = unhex(key_hex);
        }
        if (pk.size() != 32) die("a pinned key is 32 bytes");
        o << "        PinnedKey{{";
        for (std::size_t i = 0; i < pk.size(); ++i) o << (i ? "," : "") << static_cast<unsigned>(pk[i]);
        o << "}, " << std::stoull(pin.substr(colon + 1)) << "u},\n";
    }
    o << "    };\n    return KEYS;\n}\n\n}  // namespace qarn_wallet_lib::security::phishing\n";
    write_file(arg(a, "--out"), o.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) die("libsodium");
    if (argc < 2) die("usage: sign|embed ...");
    const std::string cmd = argv[1];
    const auto a = parse_args(argc, argv, 2);
    try {
        if (cmd == "sign") return sign(a);
        if (cmd == "embed") return embed(a);
    } catch (const std::exception& e) {
        die(e.what());
    }
    die("unknown command " + cmd);
}
