// Folder hardening for the local data folder and its log folder, which hold the
// database, the logs and the phishing cache.
#pragma once

#include <filesystem>

namespace qarn_wallet_lib::security::fs_perms {

/// Creates `dir` with its parents, then, unless it is a symbolic link, narrows it
/// to owner-only: 0700 on the folder and 0600 on each of its direct regular files.
/// Links (the folder itself or entries in it) and sub-folders are never followed or
/// changed. Never fails: problems are logged as "[fs] ..." warnings.
void harden_dir(const std::filesystem::path& dir);

}  // namespace qarn_wallet_lib::security::fs_perms

namespace qarn_wallet_lib::security::fs_perms {

/// Creates the regular file `path` owner-only (0600) if nothing is there yet, so
/// that a file another library then opens (the database) is private from its
/// first byte; SQLite gives its journal and WAL files the mode of the database.
/// An existing file or link is left as it is. Never fails: a file that cannot be
/// created is left to the caller's own open, which reports it.
void create_private_file(const std::filesystem::path& path) noexcept;

}  // namespace qarn_wallet_lib::security::fs_perms
