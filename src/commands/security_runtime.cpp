// The anti-tamper probes: whether a debugger traces this process, and the hash of
// the running executable. The front end consults them before sensitive operations.
#include "commands/security_runtime.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

namespace qarn_wallet_lib::commands::security_runtime {

namespace {

constexpr std::string_view LOG_TARGET = "qarn_wallet_lib::commands::security_runtime";

// Gives both probes one failure shape, so an unreadable source reaches the caller as an error and
// not as "no debugger" or an empty hash.
Outcome unavailable(std::string_view what) {
    Json record = errors::error_json_kind("unavailable");
    errors::error_json_message(record, "message", what);
    return Outcome::fail(errors::error_json_end(std::move(record)));
}

}  // namespace

// Goes line by line, so the key counts only at the start of a line. "TracerPid:\t1234" gives 1234
// and "TracerPid:\t0" gives 0, which is a found value and differs from none.
std::optional<unsigned long> tracer_pid(std::string_view status_text) {
    constexpr std::string_view KEY = "TracerPid:";
    std::size_t pos = 0;
    while (pos < status_text.size()) {
        std::size_t end = status_text.find('\n', pos);
        // A last line without a line feed still gets read; pos then becomes size + 1 and ends the
        // loop.
        if (end == std::string_view::npos) end = status_text.size();
        std::string_view line = status_text.substr(pos, end - pos);
        if (line.substr(0, KEY.size()) == KEY) {
            line.remove_prefix(KEY.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            unsigned long pid = 0;
            auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
            // A missing number and one too large for unsigned long both end the search as none.
            // Text after the digits is ignored.
            if (ec != std::errc() || ptr == line.data()) return std::nullopt;
            return pid;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<char, 64 * 1024> buf{};
    while (in) {
        in.read(buf.data(), buf.size());
        // The last block is usually short and sets the stream's fail state, yet its bytes still
        // count: 70000 bytes arrive as 65536, then 4464.
        std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    }
    // Reaching the end of the file also stops the loop, so only the bad bit tells a read error
    // from a complete read.
    if (in.bad()) return std::nullopt;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return std::nullopt;
    return errors::encode_hex(std::span<const std::uint8_t>(md.data(), len));
}

Outcome security_debugger_present(platform::AppHandle&) {
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    // A failed open and a text without a usable line both end as none, and so as the same refusal.
    auto pid = in ? tracer_pid(text.str()) : std::nullopt;
    if (!pid) {
        log::warn(LOG_TARGET, "[security] the process status could not be read");
        return unavailable("the process status could not be read");
    }
    return Outcome::ok(Json(*pid != 0));
}

Outcome security_exe_hash(platform::AppHandle& app) {
    // Reading the whole executable may take a while: keep it off the command workers.
    auto hex = app.runtime().run_blocking([] { return sha256_file_hex("/proc/self/exe"); });
    if (!hex) {
        log::warn(LOG_TARGET, "[security] the running executable could not be read");
        return unavailable("the running executable could not be read");
    }
    return Outcome::ok(Json(std::move(*hex)));
}

}  // namespace qarn_wallet_lib::commands::security_runtime
