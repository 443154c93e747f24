#include "plugins/updater.hpp"

#include "ipc.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "util/strict_json.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qarn_wallet_lib::plugins::updater {

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::plugins::updater";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    text = trim(text);
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

/// The text of a minisign file given either as the file's text or as base64 of it.
std::optional<std::string> minisign_text(std::string_view given) {
    given = trim(given);
    if (given.starts_with("untrusted comment:")) return std::string(given);
    auto decoded = base64_decode(given);
    if (!decoded) return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

std::string errno_text(int e) { return std::strerror(e); }

bool fsync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

/// Creates `dir` (and its parents) and makes it a folder only this user can use:
/// a real folder (not a link), owned by us, mode 0700.
std::optional<std::string> private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "the update folder could not be created: " + ec.message();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return "the update folder could not be read: " + errno_text(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::string("the update folder is not a private folder");
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return "the update folder could not be made private: " + errno_text(errno);
    return std::nullopt;
}

std::optional<std::string> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "the update could not be saved: " + errno_text(errno);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return "the update could not be saved: " + errno_text(e);
        }
        off += static_cast<std::size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return std::string("the update could not be saved: fsync failed");
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_private_file(const std::filesystem::path& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "the downloaded update could not be read: " + errno_text(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > MAX_PACKAGE_BYTES) {
        ::close(fd);
        error = "the downloaded update is not a private file";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (off != bytes.size()) {
        error = "the downloaded update could not be read completely";
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> header_value(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (n.size() != name.size()) continue;
        bool eq = true;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(n[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                eq = false;
        if (eq) return v;
    }
    return std::nullopt;
}

/// The body length an answer announces: its Content-Length, unless a transfer
/// or content coding makes that length something other than the bytes we read.
std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers) {
    if (header_value(headers, "transfer-encoding") || header_value(headers, "content-encoding")) return std::nullopt;
    auto v = header_value(headers, "content-length");
    if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos || v->size() > 19)
        return std::nullopt;
    return std::stoull(*v);
}

/// A short reason for a failed request, without the URL or the engine's chain
/// (which the native log gets).
std::string failure_reason(const net::HttpFailure& f) {
    if (f.body_too_large) return "the answer is too large";
    if (f.timeout) return "timeout";
    if (f.connect_error) return "connection failed";
    if (f.refusal) return "destination refused";
    return "request failed";
}

int compare_identifiers(std::string_view a, std::string_view b) {
    auto numeric = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    bool na = numeric(a), nb = numeric(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

// ---- minisign

std::variant<PublicKey, std::string> parse_public_key(std::string_view configured) {
    if (sodium_init() < 0) return std::string("the signature library could not start");
    auto text = minisign_text(configured);
    std::string_view key_line;
    if (text) {
        auto lines = lines_of(*text);
        if (lines.size() == 2) key_line = lines[1];
    }
    if (key_line.empty()) key_line = configured;  // the bare key line alone
    auto raw = base64_decode(key_line);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::string("the update key is not a minisign Ed25519 public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::optional<std::string> verify_signature(const PublicKey& key, std::string_view signature_file,
                                            std::span<const std::uint8_t> message) {
    if (sodium_init() < 0) return std::string("signature check unavailable: the signature library could not start");
    auto text = minisign_text(signature_file);
    if (!text) return std::string("invalid signature: not a minisign signature");
    auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return std::string("invalid signature: not a minisign signature");
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::string("invalid signature: not a minisign signature");
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return std::string("invalid signature: unsupported signature algorithm");
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return std::string("signature verification failed: signed by another key");
    const std::uint8_t* signature = sig->data() + 10;

    int rc;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        rc = crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
    }
    if (rc != 0) return std::string("signature verification failed: the package does not match its signature");

    // The global signature binds the trusted comment to the signature.
    std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
    std::vector<std::uint8_t> signed_comment(signature, signature + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::string("signature verification failed: the trusted comment does not match");
    return std::nullopt;
}

// ---- records and versions

std::variant<Release, std::string> parse_release(std::string_view body) {
    // The shared strict reader (no NUL byte, no byte-order mark, nothing after the
    // value); of a member given twice the last one counts.
    util::json::StrictError failure;
    const std::optional<Json> read = util::json::read_strict(body, failure, {.refuse_duplicates = false});
    if (!read || !read->is_object()) return std::string("the release record is not a JSON object");
    const Json& j = *read;
    auto text = [&](const char* k) -> std::optional<std::string> {
        auto it = j.find(k);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    auto version = text("version");
    auto url = text("url");
    auto signature = text("signature");
    if (!version || !url || !signature) return std::string("the release record lacks its version, url or signature");
    r.version = *version;
    if (!r.version.empty() && r.version.front() == 'v') r.version.erase(0, 1);
    if (!config::parse_semver(r.version)) return std::string("the release record's version is not a semantic version");
    r.url = *url;
    r.signature = *signature;
    r.notes = text("notes").value_or("");
    r.pub_date = text("pub_date");
    return r;
}

int compare_versions(const config::SemVer& a, const config::SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    std::string_view pa = a.pre, pb = b.pre;
    while (true) {
        if (pa.empty() || pb.empty()) return pa.empty() == pb.empty() ? 0 : (pa.empty() ? -1 : 1);
        auto da = pa.find('.'), db = pb.find('.');
        int c = compare_identifiers(pa.substr(0, da), pb.substr(0, db));
        if (c != 0) return c;
        pa = da == std::string_view::npos ? std::string_view{} : pa.substr(da + 1);
        pb = db == std::string_view::npos ? std::string_view{} : pb.substr(db + 1);
    }
}

// ---- settings

net::ClientConfig Settings::default_check_client() {
    net::ClientConfig c;
    c.connect_timeout = std::chrono::seconds(10);
    c.total_timeout = std::chrono::seconds(30);
    c.destination_rules = false;
    // The release record decides which signed package is offered: no hop of it in the clear.
    c.https_only = true;
    c.follow_redirects = true;
    c.body_cap = MAX_RELEASE_RECORD_BYTES;
    return c;
}

net::ClientConfig Settings::default_download_client() {
    net::ClientConfig c;
    c.connect_timeout = std::chrono::seconds(10);
    c.total_timeout = std::chrono::minutes(30);
    c.destination_rules = false;
    c.https_only = true;
    c.follow_redirects = true;
    c.body_cap = MAX_PACKAGE_BYTES;
    return c;
}

// ---- the updater

Updater::Updater(Settings settings) : m_settings(std::move(settings)) {
    if (m_settings.pubkey.empty()) return;
    auto key = parse_public_key(m_settings.pubkey);
    if (auto* k = std::get_if<PublicKey>(&key))
        m_key = *k;
    else
        m_key_error = std::get<std::string>(key);
}

std::optional<std::string> Updater::disabled_reason() const {
    if (m_settings.pubkey.empty())
        return std::string("Updates are disabled in this build: no update key is configured");
    if (!m_key) return "Updates are disabled in this build: " + m_key_error;
    if (m_settings.endpoints.empty())
        return std::string("Updates are disabled in this build: no update server is configured");
    return std::nullopt;
}

std::optional<Updater::Pending> Updater::pending(std::uint32_t rid) const {
    std::lock_guard l(m_mutex);
    auto it = m_pending.find(rid);
    if (it == m_pending.end()) return std::nullopt;
    return it->second;
}

std::variant<std::optional<Found>, std::string> Updater::check() {
    if (auto reason = disabled_reason()) return *reason;
    auto current = config::parse_semver(m_settings.current_version);
    if (!current) return std::string("the running version is not a semantic version");

    auto built = net::HttpClient::build(m_settings.check_client);
    if (auto* e = std::get_if<std::string>(&built)) {
        log::warn(TARGET, "[updater] the HTTP client could not be built: {}", *e);
        return std::string("update request failed: the network client could not start");
    }
    const auto& client = *std::get<std::unique_ptr<net::HttpClient>>(built);

    std::string last_error = "update request failed";
    for (std::size_t i = 0; i < m_settings.endpoints.size(); ++i) {
        const std::string address = config::expand_update_endpoint(m_settings.endpoints[i], m_settings.current_version);
        auto endpoint = net::url::parse(address);
        if (!endpoint || endpoint->scheme() != "https") {
            log::warn(TARGET, "[updater] endpoint {} is not an https address", i + 1);
            last_error = "update request failed: the update server address is not https";
            continue;
        }
        net::HttpRequest request{"GET", *endpoint, {{"Accept", "application/json"}}, std::nullopt, std::nullopt};
        auto result = client.send(request);
        if (auto* f = std::get_if<net::HttpFailure>(&result)) {
            std::string chain;
            for (const auto& c : f->chain) chain += (chain.empty() ? "" : ": ") + c;
            log::warn(TARGET, "[updater] endpoint {} failed: {}", i + 1, chain);
            last_error = "update request failed: " + failure_reason(*f);
            continue;
        }
        const auto& response = std::get<net::HttpResponse>(result);
        if (response.status == 204) {
            log::info(TARGET, "[updater] endpoint {}: no update", i + 1);
            return std::optional<Found>{};
        }
        if (response.status < 200 || response.status > 299) {
            log::warn(TARGET, "[updater] endpoint {} answered HTTP {}", i + 1, response.status);
            last_error = "update request failed: HTTP " + std::to_string(response.status);
            continue;
        }
        auto parsed = parse_release(response.body);
        if (auto* e = std::get_if<std::string>(&parsed)) {
            log::warn(TARGET, "[updater] endpoint {}: {}", i + 1, *e);
            last_error = "update request failed: " + *e;
            continue;
        }
        Release release = std::get<Release>(std::move(parsed));
        if (compare_versions(*config::parse_semver(release.version), *current) <= 0) {
            log::info(TARGET, "[updater] endpoint {}: {} is not newer than {}", i + 1, release.version,
                      m_settings.current_version);
            return std::optional<Found>{};
        }
        std::lock_guard l(m_mutex);
        std::uint32_t rid = m_next_rid++;
        m_pending[rid] = Pending{release, std::nullopt};
        log::info(TARGET, "[updater] version {} is available", release.version);
        return std::optional<Found>{Found{rid, std::move(release)}};
    }
    return last_error;
}

std::optional<std::string> Updater::download(std::uint32_t rid, const ProgressFn& progress) {
    if (auto reason = disabled_reason()) return *reason;
    auto p = pending(rid);
    if (!p) return std::string("no such update: check for updates again");
    auto package_url = net::url::parse(p->release.url);
    if (!package_url || package_url->scheme() != "https")
        return std::string("update download refused: the package address is not https");
    if (auto e = private_folder(m_settings.download_dir)) return *e;

    auto built = net::HttpClient::build(m_settings.download_client);
    if (auto* e = std::get_if<std::string>(&built)) {
        log::warn(TARGET, "[updater] the HTTP client could not be built: {}", *e);
        return std::string("update download request failed: the network client could not start");
    }
    net::HttpRequest request{"GET", *package_url, {}, std::nullopt, std::nullopt};
    // Progress is reported while the body is read: Started with the announced
    // length once a success status has arrived, then the bytes in pieces of at
    // least PROGRESS_STEP_BYTES (and the rest at the end).
    bool started = false;
    std::uint64_t unreported = 0;
    net::BodyObserver observer;
    observer.on_head = [&](std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& headers) {
        if (status < 200 || status > 299 || !progress) return;
        started = true;
        progress(Progress{Progress::Kind::Started, announced_length(headers), 0});
    };
    observer.on_piece = [&](std::string_view piece) {
        if (!started) return true;
        unreported += piece.size();
        if (unreported >= PROGRESS_STEP_BYTES) {
            progress(Progress{Progress::Kind::Progress, std::nullopt, unreported});
            unreported = 0;
        }
        return true;
    };
    auto result = std::get<std::unique_ptr<net::HttpClient>>(built)->send(request, observer);
    if (auto* f = std::get_if<net::HttpFailure>(&result)) {
        std::string chain;
        for (const auto& c : f->chain) chain += (chain.empty() ? "" : ": ") + c;
        log::warn(TARGET, "[updater] the package download failed: {}", chain);
        return "update download request failed: " + failure_reason(*f);
    }
    const auto& response = std::get<net::HttpResponse>(result);
    if (response.status < 200 || response.status > 299)
        return "update download request failed: HTTP " + std::to_string(response.status);
    if (started && unreported > 0) progress(Progress{Progress::Kind::Progress, std::nullopt, unreported});
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                                        response.body.size());
    if (auto e = verify_signature(*m_key, p->release.signature, bytes)) {
        log::warn(TARGET, "[updater] version {} refused: {}", p->release.version, *e);
        return *e;
    }
    const auto path = m_settings.download_dir / ("update-" + std::to_string(rid) + ".pkg");
    if (auto e = write_private_file(path, bytes)) return *e;
    {
        std::lock_guard l(m_mutex);
        auto it = m_pending.find(rid);
        if (it == m_pending.end()) {
            ::unlink(path.c_str());
            return std::string("no such update: check for updates again");
        }
        it->second.package = path;
    }
    if (progress) progress(Progress{Progress::Kind::Finished, std::nullopt, 0});
    log::info(TARGET, "[updater] version {} downloaded and verified ({} bytes)", p->release.version, bytes.size());
    return std::nullopt;
}

std::optional<std::string> Updater::install(std::uint32_t rid) {
    if (auto reason = disabled_reason()) return *reason;
    auto p = pending(rid);
    if (!p) return std::string("no such update: check for updates again");
    if (!p->package) return std::string("install failed: the update is not downloaded");
    if (m_settings.install_target.empty())
        return std::string("install failed: the installed program could not be found");
    if (auto e = private_folder(m_settings.download_dir)) return *e;
    std::string error;
    auto bytes = read_private_file(*p->package, error);
    if (!bytes) return error;
    // Checked again on the exact bytes that are about to replace the program.
    if (auto e = verify_signature(*m_key, p->release.signature, *bytes)) {
        log::warn(TARGET, "[updater] install of {} refused: {}", p->release.version, *e);
        return *e;
    }
    if (auto e = replace_file_atomically(m_settings.install_target, *bytes)) {
        log::warn(TARGET, "[updater] install of {} failed: {}", p->release.version, *e);
        return *e;
    }
    log::info(TARGET, "[updater] version {} installed", p->release.version);
    close(rid);
    return std::nullopt;
}

void Updater::close(std::uint32_t rid) {
    std::optional<std::filesystem::path> package;
    {
        std::lock_guard l(m_mutex);
        auto it = m_pending.find(rid);
        if (it == m_pending.end()) return;
        package = it->second.package;
        m_pending.erase(it);
    }
    if (package) ::unlink(package->c_str());
}

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777 & ~static_cast<mode_t>(06000);
    const auto temp = dir / ("." + target.filename().string() + ".update." + std::to_string(::getpid()));
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return "install failed: " + errno_text(errno);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return "install failed: " + errno_text(e);
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return "install failed: " + errno_text(e);
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return "install failed: " + errno_text(e);
    }
    fsync_dir(dir);
    return std::nullopt;
}

// ---- plugin commands

namespace {

std::optional<std::uint32_t> rid_arg(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    auto v = it->get<std::uint64_t>();
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

Json progress_json(std::uint32_t rid, const Progress& p) {
    Json j = Json::object();
    j["rid"] = rid;
    switch (p.kind) {
        case Progress::Kind::Started:
            j["event"] = "Started";
            j["data"] = Json{{"contentLength", p.content_length ? Json(*p.content_length) : Json(nullptr)}};
            break;
        case Progress::Kind::Progress:
            j["event"] = "Progress";
            j["data"] = Json{{"chunkLength", p.chunk_length}};
            break;
        case Progress::Kind::Finished:
            j["event"] = "Finished";
            j["data"] = Json::object();
            break;
    }
    return j;
}

}  // namespace

commands::Outcome run_command(Updater& updater, std::string_view command, const Json& args,
                              const std::function<void(const Json&)>& emit) {
    try {
        if (command == "check") {
            auto r = updater.check();
            if (auto* e = std::get_if<std::string>(&r)) return commands::Outcome::fail(Json(*e));
            const auto& found = std::get<std::optional<Found>>(r);
            if (!found) return commands::Outcome::ok(nullptr);
            Json j = Json::object();
            j["rid"] = found->rid;
            j["version"] = found->release.version;
            j["currentVersion"] = updater.settings().current_version;
            j["body"] = found->release.notes;
            j["date"] = found->release.pub_date ? Json(*found->release.pub_date) : Json(nullptr);
            return commands::Outcome::ok(std::move(j));
        }
        auto rid = rid_arg(args);
        if (!rid)
            return commands::Outcome::fail(Json(fmt::format(
                "invalid args `rid` for command `{}`: command {} missing required key rid", command, command)));
        ProgressFn progress = [&](const Progress& p) {
            if (emit) emit(progress_json(*rid, p));
        };
        std::optional<std::string> error;
        if (command == "download")
            error = updater.download(*rid, progress);
        else if (command == "install")
            error = updater.install(*rid);
        else if (command == "download_and_install") {
            error = updater.download(*rid, progress);
            if (!error) error = updater.install(*rid);
        } else {
            return commands::Outcome::fail(Json(fmt::format("Command plugin:updater|{} not found", command)));
        }
        if (error) return commands::Outcome::fail(Json(*error));
        return commands::Outcome::ok(nullptr);
    } catch (const std::exception& e) {
        log::error(TARGET, "[updater] {} failed: {}", command, e.what());
        return commands::Outcome::fail(Json(std::string("Update check failed")));
    }
}

#if defined(QARN_AUTOMATION)
namespace {

// End-to-end test builds only (the automation switch is never compiled into a
// release build): QARN_E2E_UPDATE_ENDPOINT and QARN_E2E_UPDATE_PUBKEY replace
// the configured feed and key, and QARN_E2E_UPDATE_HOST names a host that
// resolves to 127.0.0.1 under the CA bundle QARN_E2E_UPDATE_CA, so that a test
// can serve signed packages from a loopback feed. Every other name resolves as usual.

void apply_e2e_settings(Settings& s) {
    if (!platform::process::started_for_automation()) return;  // a test build started as usual
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v == nullptr ? std::string() : std::string(v);
    };
    const std::string endpoint = env("QARN_E2E_UPDATE_ENDPOINT");
    const std::string pubkey = env("QARN_E2E_UPDATE_PUBKEY");
    const std::string host = env("QARN_E2E_UPDATE_HOST");
    const std::string ca = env("QARN_E2E_UPDATE_CA");
    if (endpoint.empty() || pubkey.empty() || host.empty() || ca.empty()) return;
    s.endpoints = {endpoint};
    s.pubkey = pubkey;
    for (auto* c : {&s.check_client, &s.download_client}) {
        c->resolver = std::make_shared<net::LoopbackHostResolver>(host, std::make_shared<net::PlainResolver>());
        c->ca_file = ca;
        c->proxy = net::SystemProxy::direct();
    }
    log::warn(TARGET, "[updater] end-to-end test mode: the update feed is {} on loopback", host);
}

}  // namespace
#endif

void register_plugin_commands(const config::UpdaterConfig& config, std::string current_version) {
    (void)platform::process::program_path();  // read now, before an install could replace the file
    struct Shared {
        std::mutex mutex;
        std::unique_ptr<Updater> updater;
        config::UpdaterConfig config;
        std::string version;
    };
    auto shared = std::make_shared<Shared>();
    shared->config = config;
    shared->version = std::move(current_version);

    auto get = [shared](platform::AppHandle& app) -> Updater& {
        std::lock_guard l(shared->mutex);
        if (!shared->updater) {
            Settings s;
            s.endpoints = shared->config.endpoints;
            s.pubkey = shared->config.pubkey;
            s.current_version = shared->version;
            auto data = app.local_data_dir();
            s.download_dir = data ? *data / "updates" : std::filesystem::path();
            s.install_target = platform::process::program_path();
#if defined(QARN_AUTOMATION)
            apply_e2e_settings(s);
#endif
            shared->updater = std::make_unique<Updater>(std::move(s));
        }
        return *shared->updater;
    };

    for (std::string_view name : {"check", "download", "install", "download_and_install"}) {
        ipc::register_plugin_command("plugin:updater|" + std::string(name), [get, name](ipc::PluginCall& c) {
            platform::AppHandle& app = c.app;
            Updater& updater = get(app);
            auto resolver = std::make_shared<Resolver>(std::move(c.resolver));
            std::string label(c.webview_label);
            Json args = c.arguments;
            app.runtime().spawn_blocking([&app, &updater, resolver, label, args, name] {
                auto emit = [&app, &label](const Json& payload) { app.emit_to(label, PROGRESS_EVENT, payload); };
                resolver->answer(run_command(updater, name, args, emit));
            });
        });
    }
}

}  // namespace qarn_wallet_lib::plugins::updater
