#include "security/storage/quarantine.hpp"

#include "commands/command.hpp"
#include "security/fs_perms.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <system_error>

namespace qarn_wallet_lib::security::storage::quarantine {

namespace fs = std::filesystem;
using commands::Json;
using database::DamageReport;

std::string stamp_utc(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    if (now < std::chrono::system_clock::time_point{}) t = 0;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::array<char, 32> buf{};
    const auto n = std::strftime(buf.data(), buf.size(), "%Y%m%d-%H%M%S", &tm);
    return std::string(buf.data(), n);
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void mark_repaired(const fs::path& folder, const DamageReport& report) {
    const fs::path marker = folder / (report.copy + std::string(REPAIRED_SUFFIX));
    security::fs_perms::create_private_file(marker);
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << Json{{"entries", report.entries}, {"keys", report.keys}}.dump() << '\n';
}

std::string free_quarantine_name(const fs::path& main, std::string_view db_name, const std::string& stamp) {
    const std::string base = std::string(db_name) + ".unreadable-" + stamp;
    std::string chosen = base;
    for (std::uint64_t n = 2; entry_exists(main.parent_path() / chosen); ++n) chosen = base + "-" + std::to_string(n);
    return chosen;
}

Result<Unit, StorageError> rename_aside(const fs::path& main, const std::string& chosen) {
    for (std::string_view suffix : {"-journal", "-wal", "-shm", ""}) {
        const fs::path from = main.string() + std::string(suffix);
        if (!entry_exists(from)) continue;
        std::error_code ec;
        fs::rename(from, main.parent_path() / (chosen + std::string(suffix)), ec);
        if (ec)
            return StorageError::sqlite("quarantine " + commands::errors::to_valid_utf8(from.string()) + ": " +
                                        ec.message());
    }
    return Unit{};
}

Result<Unit, StorageError> swap_in(const fs::path& main, const std::string& chosen, const fs::path& replacement) {
    const fs::path folder = main.parent_path();
    const auto failure = [](const fs::path& from, const std::error_code& ec) -> Result<Unit, StorageError> {
        return StorageError::sqlite("quarantine " + commands::errors::to_valid_utf8(from.string()) + ": " +
                                    ec.message());
    };
    // The side files first: a journal left beside the name would be played back
    // into the replacement.
    std::vector<std::string> moved;
    const auto put_back_side_files = [&] {
        for (const auto& suffix : moved) {
            std::error_code ignored;
            fs::rename(folder / (chosen + suffix), main.string() + suffix, ignored);
        }
    };
    for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
        const fs::path from = main.string() + std::string(suffix);
        if (!entry_exists(from)) continue;
        std::error_code ec;
        fs::rename(from, folder / (chosen + std::string(suffix)), ec);
        if (ec) {
            put_back_side_files();
            return failure(from, ec);
        }
        moved.emplace_back(suffix);
    }
    const fs::path aside = folder / chosen;
    bool linked = false;
    bool renamed = false;
    if (entry_exists(main)) {
        std::error_code ec;
        fs::create_hard_link(main, aside, ec);
        linked = !ec;
        if (!linked) {
            ec.clear();
            fs::rename(main, aside, ec);
            if (ec) {
                put_back_side_files();
                return failure(main, ec);
            }
            renamed = true;
        }
    }
    std::error_code ec;
    fs::rename(replacement, main, ec);
    if (ec) {
        std::error_code ignored;
        if (linked) fs::remove(aside, ignored);
        if (renamed) fs::rename(aside, main, ignored);
        put_back_side_files();
        return failure(replacement, ec);
    }
    return Unit{};
}

void remove_database(const fs::path& main) {
    for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(main.string() + std::string(suffix), ec);
    }
}

std::vector<std::string> list_quarantined(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = commands::errors::to_valid_utf8(it->path().filename().string());
        if (!name.starts_with(prefix)) continue;
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) continue;
        if (name.ends_with(REPAIRED_SUFFIX)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qarn_wallet_lib::security::storage::quarantine
