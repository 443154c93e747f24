/*
 * Saves bytes to a file the user picks, and answers with the path written, null or an error
 * record. The exported entry point calls run_export, which checks the name and the contents,
 * claims the native dialog, shows it on the main thread and blocks until an answer comes. The
 * dialog is given back before the chosen path goes to write_whole_file. Failures travel as
 * ExportError values that export_error_json turns into JSON, and a standard exception on the way
 * becomes an io error.
 */
#include "commands/file_export.hpp"

#include "commands/errors.hpp"
#include "platform/log.hpp"
#include "security/confirm_dialog.hpp"
#include "util/unicode_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace qarn_wallet_lib::commands::file_export {

namespace {

constexpr std::string_view TARGET = "qarn_wallet_lib::commands::file_export";
namespace fs = std::filesystem;
namespace confirm = security::confirm_dialog;

ExportError io_error(std::string message) { return ExportError{ExportError::Io{std::move(message)}}; }

// Takes the error number as an argument, because errno can change with the next system call.
std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

/// Gives `NATIVE_DIALOG_OPEN` back when the export is done with its save dialog,
/// also when the task is dropped while it waits.
class ExportDialogFlag {
public:
    ExportDialogFlag() = default;
    ExportDialogFlag(const ExportDialogFlag&) = delete;
    ExportDialogFlag& operator=(const ExportDialogFlag&) = delete;
    ~ExportDialogFlag() { release_export_dialog_flag(); }
    void release_export_dialog_flag() noexcept {
        // The check on m_held lets the early release in run_export and the later destructor both
        // run while the dialog is given back once.
        if (m_held) confirm::give_back_native_dialog();
        m_held = false;
    }

private:
    // True from construction, so an object may be made only after take_native_dialog has
    // succeeded.
    bool m_held = true;
};

/// The process's file-creation mask, read without changing it.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                // The kernel prints the mask in octal after a tab; stoul skips the tab, so
                // "Umask:\t0022" yields 022, which is 18 in decimal.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    // Used when the status file can't be opened, has no such line, or holds a value that doesn't
    // parse.
    return 022;
}

/// Writes `bytes` to `target` completely or not at all: into a temporary file in the
/// same folder, flushed to disk, then renamed over the target. An existing file keeps
/// its permission bits; a new one gets the usual ones. Answers the system's error text.
std::optional<std::string> write_whole_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    // A bare file name has no parent path, so "." stands in. The temporary file must share the
    // target's folder, because rename works only within one file system.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    // mkstemp replaces the six X characters inside temp itself, so from here on temp holds the
    // real name that unlink and rename need.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return errno_text(errno);
    auto fail = [&](int err) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        // The number was passed by value before close and unlink ran, so a change they make to
        // errno can't hide the first cause.
        return errno_text(err);
    };

    struct stat existing {};
    // mkstemp creates the file readable and writable by its owner alone, so the mode has to be set
    // explicitly. For a new target with mask 022, 0666 & ~022 gives 0644; an existing target
    // passes on its own bits.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(fd, mode) != 0) return fail(errno);

    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked, so each round continues at done. A call
        // interrupted by a signal before it wrote anything is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // pointing at incomplete contents.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        // The fail helper isn't used from here on, since it would close the descriptor a second
        // time, and that number may by then belong to another thread's file.
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_text(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return errno_text(err);
    }
    return std::nullopt;
}

Outcome run_export(platform::AppHandle& app, const std::string& untrimmed, const std::vector<std::uint8_t>& contents) {
    const std::string name(util::trim_unicode_white_space(untrimmed));
    // The checks run in this order, so a bad name with empty contents answers bad_file_name. They
    // come before the dialog is claimed, so these returns have nothing to give back.
    if (!validate_export_name(name)) return Outcome::fail(export_error_json(ExportError{ExportError::BadFileName{}}));
    if (contents.empty()) return Outcome::fail(export_error_json(ExportError{ExportError::Empty{}}));
    if (contents.size() > EXPORT_MAX_BYTES) {
        return Outcome::fail(export_error_json(ExportError{ExportError::TooLarge{contents.size(), EXPORT_MAX_BYTES}}));
    }

    // A refused claim must return before the flag object exists, or its destructor would give back
    // a dialog that someone else holds.
    if (!confirm::take_native_dialog()) {
        log::warn(TARGET, "[export] save dialog refused: another native dialog is on screen");
        return Outcome::fail(export_error_json(ExportError{ExportError::DialogOpen{}}));
    }
    ExportDialogFlag flag;

    platform::DialogPresenter::SaveRequest request;
    request.title = "Save export";
    request.suggested_name = name;
    request.start_dir = app.downloads_dir();
    if (auto filter = export_filter(name)) {
        // For "report.json" the pattern becomes "*.json"; a name without a usable extension leaves
        // the filter unset.
        request.filter = platform::DialogPresenter::SaveRequest::Filter{filter->name, "*." + filter->extension};
    }

    // The dialog answers through a promise that the main-thread job owns; a job or
    // callback dropped unanswered breaks it, which counts as dismissed.
    std::optional<fs::path> chosen;
    {
        auto promise = std::make_shared<std::promise<std::optional<fs::path>>>();
        auto answer = promise->get_future();
        try {
            // The promise pointer is moved into the job so that this function keeps no copy. With
            // a copy left here, a dropped job would not break the promise and the wait below would
            // never end.
            app.post_to_main([&app, request = std::move(request), promise = std::move(promise)]() mutable {
                auto p = std::move(promise);
                // The callback's copies of p take over ownership; a shared pointer is used because
                // a promise itself can't be copied.
                app.dialogs().show_save_request(request, [p](std::optional<fs::path> path) {
                    try {
                        p->set_value(std::move(path));
                    } catch (const std::future_error&) {
                        // answered twice: the first answer stands
                    }
                });
            });
        } catch (const std::exception&) {
            // Not handed over: the job is gone and the promise broken.
        }
        try {
            // Blocks the calling thread. The job needs the main thread to run, so a call from that
            // thread would wait for itself.
            chosen = answer.get();
        } catch (const std::future_error&) {
            chosen.reset();
        }
    }
    // Given back before the write, so that a slow disk doesn't keep other native dialogs refused.
    flag.release_export_dialog_flag();

    // No value means the dialog was dismissed, which is a success with null; a value holding an
    // empty path is an io error instead.
    if (!chosen) {
        log::info(TARGET, "[export] save dialog dismissed for {}", name);
        return Outcome::ok(nullptr);
    }
    if (chosen->empty()) return Outcome::fail(export_error_json(io_error("the chosen location is not a local file")));
    if (auto failure = write_whole_file(*chosen, contents)) return Outcome::fail(export_error_json(io_error(*failure)));

    // Linux file names are plain bytes and need not be UTF-8, so the log and the answer use
    // converted text, while the file was written under the unconverted path.
    const std::string shown = errors::to_valid_utf8(chosen->string());
    log::info(TARGET, "[export] wrote {} bytes to {}", contents.size(), shown);
    return Outcome::ok(Json(shown));
}

}  // namespace

std::string_view ExportError::kind_name() const noexcept {
    // One overload for each alternative of Reason: a new alternative without one here stops the
    // build at std::visit.
    struct Name {
        std::string_view operator()(const BadFileName&) const { return "bad_file_name"; }
        std::string_view operator()(const Empty&) const { return "empty"; }
        std::string_view operator()(const TooLarge&) const { return "too_large"; }
        std::string_view operator()(const Io&) const { return "io"; }
        std::string_view operator()(const DialogOpen&) const { return "dialog_open"; }
    };
    return std::visit(Name{}, reason);
}

Json export_error_json(const ExportError& error) {
    Json record = errors::error_json_kind(error.kind_name());
    // Just two kinds carry more than their name: too_large adds two numbers and io adds its
    // message.
    if (const auto* large = std::get_if<ExportError::TooLarge>(&error.reason)) {
        errors::put_u64_entry(record, "size", large->size);
        errors::put_u64_entry(record, "max", large->max);
    } else if (const auto* io = std::get_if<ExportError::Io>(&error.reason)) {
        errors::error_json_message(record, "message", io->message);
    }
    return errors::error_json_end(std::move(record));
}

bool validate_export_name(std::string_view name) noexcept {
    // The length counts bytes, not characters: 42 three-byte characters take 126 bytes and pass,
    // 43 take 129 and fail.
    if (name.empty() || name.size() > 128) return false;
    if (name.front() == '.') return false;
    // Comparing single bytes is enough here, as the bytes of a multi-byte UTF-8 character are all
    // 0x80 or above and can't equal an ASCII sign.
    for (char c : name) {
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|': return false;
            default: break;
        }
    }
    // These ranges need decoded characters, since U+202E, for one, is stored as three bytes. The
    // decoder moves i forward, so the loop has no step of its own.
    for (std::size_t i = 0; i < name.size();) {
        const char32_t cp = util::next_utf8_scalar(name, i);
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
        if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
            return false;
        }
    }
    return true;
}

std::optional<ExportFilter> export_filter(std::string_view name) {
    // Only the last dot counts: "a.tar.gz" gives "gz". A name ending in a dot has an empty
    // extension and gets no filter.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 16) return std::nullopt;
    ExportFilter filter;
    for (char c : ext) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return std::nullopt;
        filter.extension.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        filter.name.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    }
    filter.name += " file";
    return filter;
}

Outcome export_save_file(platform::AppHandle& app, std::string suggested_name, std::vector<std::uint8_t> contents) {
    try {
        // If run_export throws while it holds the dialog, unwinding destroys its flag object and
        // gives the dialog back before the handler answers.
        return run_export(app, suggested_name, contents);
    } catch (const std::exception& e) {
        return Outcome::fail(export_error_json(io_error(e.what())));
    }
}

}  // namespace qarn_wallet_lib::commands::file_export
