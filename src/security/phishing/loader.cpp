/*
 * Chooses the phishing list to start with and puts it in force. The load reads the cache file
 * under a size cap, verifies the built-in bytes and the cached bytes separately, and compiles just
 * the winner by version. A failed read or check removes that one candidate, so a bad cache leaves
 * the built-in list usable and the reverse. A LoadResult carrying the outcome then either installs
 * the list and marks the state published, or marks it as having none.
 */
#include "security/phishing/loader.hpp"

#include "platform/log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qarn_wallet_lib::security::phishing {

namespace {

constexpr const char* TARGET = "qarn_wallet_lib::security::phishing";

void ignored(std::string_view why) { log::warn(TARGET, "[phishing] the cached list is ignored: {}", why); }

// Closes the descriptor on every return path of the reader. A copy would close the same number
// twice, so keep it in one place.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> read_list_cache(const std::filesystem::path& cache_path) {
    Fd f;
    f.fd = ::open(cache_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) {
        // errno is saved at once, since later calls may overwrite it. A missing file stays silent;
        // ELOOP is what O_NOFOLLOW gives for a link as the last path component.
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        if (err == ELOOP) {
            ignored("not a regular file");
        } else {
            ignored(std::strerror(err));
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        ignored(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ignored("not a regular file");
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    // The fstat size is a first guess: a negative one becomes 0 and a huge one is cut to the
    // limit, so the allocation stays bounded.
    bytes.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(CACHE_READ_LIMIT), std::max<std::int64_t>(st.st_size, 0))));
    std::size_t got = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, so it grows and reads again until a
        // read gives 0 bytes or the limit is reached.
        if (got == bytes.size()) {
            if (bytes.size() >= CACHE_READ_LIMIT) break;
            // The file grew since fstat: keep reading up to the limit.
            bytes.resize(std::min(CACHE_READ_LIMIT, bytes.size() + 64 * 1024));
        }
        const ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ignored(std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (bytes.size() > LIST_MAX_FILE) {
        ignored(fmt::format("over {} bytes", LIST_MAX_FILE));
        return std::nullopt;
    }
    return bytes;
}

std::optional<PhishingList> load_phishing_list(const std::filesystem::path& cache_path, std::span<const PinnedKey> keys,
                                               std::span<const std::uint8_t> builtin_file, std::uint64_t now) {
    std::optional<std::vector<std::uint8_t>> cache_bytes = read_list_cache(cache_path);

    std::optional<Payload> builtin;
    {
        auto r = verify_phishing_list(builtin_file, keys);
        if (auto* e = std::get_if<PhishingListError>(&r)) {
            log::error(TARGET, "[phishing] the bundled list does not verify: {}", e->text());
        } else {
            builtin = std::move(std::get<Payload>(r));
        }
    }
    std::optional<Payload> cached;
    if (cache_bytes) {
        auto r = verify_phishing_list(*cache_bytes, keys);
        cache_bytes.reset();
        if (auto* e = std::get_if<PhishingListError>(&r)) {
            ignored(e->text());
        } else if (std::get<Payload>(r).version > now + CACHE_AHEAD_LIMIT_SECS) {
            ignored(fmt::format("v{} is more than 48 h ahead of the clock", std::get<Payload>(r).version));
        } else {
            cached = std::move(std::get<Payload>(r));
        }
    }
    if (cached && (!builtin || cached->version > builtin->version)) {
        // Dropping the loser first keeps its text out of memory while the winner compiles.
        builtin.reset();
        return build_phishing_list(*cached, ListOrigin::Cache);
    }
    if (builtin) {
        cached.reset();
        return build_phishing_list(*builtin, ListOrigin::Bundled);
    }
    return std::nullopt;
}

void handle_start_up_load(PhishingState& state, LoadResult result) {
    // A failure outranks a list: a result holding both is treated as having none.
    if (result.failure) {
        log::error(TARGET,
                   "[phishing] the list loader failed: {}; the dApp browser is disabled until a refresh succeeds",
                   *result.failure);
        state.set_no_list();
        return;
    }
    if (!result.list) {
        log::error(TARGET, "[phishing] no list verifies: the dApp browser is disabled until a refresh succeeds");
        state.set_no_list();
        return;
    }
    // Logged first because the next statement moves the list out of the result.
    log::info(TARGET, "[phishing] list v{} ({}) in force from the {} copy", result.list->version,
              result.list->generated_at, list_origin_text(result.list->origin));
    (void)state.install_if_newer(std::make_shared<const PhishingList>(std::move(*result.list)));
    state.set_published();
}

}  // namespace qarn_wallet_lib::security::phishing
