/*
 * Narrows a folder and the regular files directly in it to their owner, and creates single files
 * that are private from the start. Once harden_dir has checked and opened the folder, it works
 * only through that descriptor, so renaming the path midway cannot redirect the later steps.
 * Neither function returns a result to its caller.
 */
#include "security/fs_perms.hpp"

#include "platform/log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace qarn_wallet_lib::security::fs_perms {
namespace {
constexpr std::string_view TARGET = "qarn_wallet_lib::security::fs_perms";
}

void harden_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        log::warn(TARGET, "[fs] could not create {}: {}", dir.string(), ec.message());
        return;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        log::warn(TARGET, "[fs] {} is a symlink — not hardening it", dir.string());
        return;
    }
    // O_NOFOLLOW: a link swapped in after the check is refused, never followed.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    ::fchmod(dfd, 0700);
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // dfd stays usable for the calls on each entry.
    int list_fd = ::dup(dfd);
    DIR* d = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
    if (d == nullptr) {
        if (list_fd >= 0) ::close(list_fd);
        ::close(dfd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat es {};
        if (::fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(es.st_mode)) continue;
        // The entry may have been replaced since fstatat: O_NONBLOCK keeps the open from hanging
        // on a FIFO, and the fstat below checks the type again on what was really opened.
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat fs {};
        if (::fstat(fd, &fs) == 0 && S_ISREG(fs.st_mode)) ::fchmod(fd, 0600);
        ::close(fd);
    }
    ::closedir(d);
    ::close(dfd);
}

}  // namespace qarn_wallet_lib::security::fs_perms

namespace qarn_wallet_lib::security::fs_perms {

void create_private_file(const std::filesystem::path& path) noexcept {
    // O_EXCL: an existing file keeps its content and mode; O_NOFOLLOW with it
    // never creates a file through a dangling link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace qarn_wallet_lib::security::fs_perms
