/*
 * Exercises saving bytes to a file the user picks, from name checks to the finished file and the
 * answer sent back. An export trims and validates the name, checks the size, claims the single
 * native dialog slot, asks for a path and writes there; the answer is the path, null for a
 * dismissed dialog, or an error record. The fake app supplies the dialog's answer and records what
 * was asked, so a test sets `save_answer` before it exports. The dialog slot and the log sink
 * outlive a single test, so each test has to leave both free.
 */
#include "commands/file_export.hpp"

#include "platform/log.hpp"
#include "security/confirm_dialog.hpp"
#include "support/fake_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

using namespace qarn_wallet_lib::commands::file_export;
using qarn_wallet_lib::commands::Json;
namespace confirm = qarn_wallet_lib::security::confirm_dialog;
namespace log = qarn_wallet_lib::log;
namespace fs = std::filesystem;

// The result is n times the byte length of `unit`, which lets the cases below hit limits counted
// in bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// Binary mode keeps the bytes untranslated. A file that cannot be opened reads as an empty string,
// so comparing with non-empty contents still fails.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test an output folder under the fake app's root and collects log lines for logged()
// to search. The folder starts empty, which the tests that count its entries rely on.
class FileExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The slot is shared by the whole process, so a test that left it taken shows up here
        // instead of as a puzzling dialog_open answer later.
        ASSERT_FALSE(confirm::native_dialog_open());
        out = app.root() / "out";
        fs::create_directories(out);
        log::set_test_sink([this](log::Level, std::string_view, std::string_view line) {
            std::lock_guard l(m);
            lines.emplace_back(line);
        });
    }
    // The sink captures `this`, so it must go before the fixture is destroyed.
    void TearDown() override { log::set_test_sink({}); }
    bool logged(std::string_view needle) {
        std::lock_guard l(m);
        for (const auto& line : lines)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }
    qarn_test::FakeApp app;
    fs::path out;
    // Guards `lines`, which the sink appends to and logged() scans.
    std::mutex m;
    std::vector<std::string> lines;
};

TEST(ExportNameTest, Rules) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The limit is 128 bytes of UTF-8, not characters: 42 three-byte signs plus "ab" make 126 + 2
    // = 128 and pass, while 43 signs make 129 and fail. Leading dots, path separators, characters
    // such as : * ? and control characters are refused, as are invisible marks that change text
    // direction. A trailing dot is allowed.
    const Case cases[] = {
        {"a.json", true},
        {"a.", true},
        {"settings export.qarn", true},
        {repeat("a", 128), true},
        {repeat("a", 129), false},
        {repeat("\xE2\x82\xAC", 42) + "ab", true},  // 128 bytes
        {repeat("\xE2\x82\xAC", 43), false},        // 129 bytes
        {"", false},
        {".x", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a*b", false},
        {"a?b", false},
        {"a<b>", false},
        {"a\tb", false},
        {"a\x7f", false},
        {"a\xC2\x85", false},           // U+0085
        {"a\xE2\x80\xAE.json", false},  // U+202E
        {"a\xE2\x80\x8E", false},       // U+200E
        {"a\xE2\x81\xA9", false},       // U+2069
        {"a\xE2\x80\xAF", true},        // U+202F is not a bidirectional mark
    };
    for (const auto& c : cases) EXPECT_EQ(validate_export_name(c.name), c.ok) << c.name;
}

TEST(ExportNameTest, Filters) {
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, std::string>> filter;
    };
    // The extension is what follows the last dot, lower-cased for matching and upper-cased for the
    // label. It yields a filter only with 1 to 16 ASCII letters or digits, so the hyphen in
    // "tar-gz", the empty tail of "a." and the accented letters give none. The name itself can
    // still be exported without a filter.
    const Case cases[] = {
        {"backup.Json", std::pair{"JSON file", "json"}},
        {"a.b.qarn", std::pair{"QARN file", "qarn"}},
        {"x." + repeat("a", 16), std::pair{repeat("A", 16) + " file", repeat("a", 16)}},
        {"x." + repeat("a", 17), std::nullopt},
        {"a.tar-gz", std::nullopt},
        {"noext", std::nullopt},
        {"a.", std::nullopt},
        {"a.\xC3\xA9t\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = export_filter(c.name);
        ASSERT_EQ(f.has_value(), c.filter.has_value()) << c.name;
        if (f) {
            EXPECT_EQ(f->name, c.filter->first);
            EXPECT_EQ(f->extension, c.filter->second);
        }
    }
}

TEST_F(FileExportTest, WritesTheTrimmedNameAndAnswersThePath) {
    const fs::path target = out / "a.json";
    app.fake_dialogs.save_answer = target;
    // The padding includes U+2003, an em space of three bytes, so trimming has to recognise
    // Unicode white space and not only ASCII blanks. The dialog is then offered plain "a.json".
    auto r = export_save_file(app, " \xE2\x80\x83 a.json  \n", {1, 2, 3});
    ASSERT_TRUE(r.is_ok()) << r.value().dump();
    EXPECT_EQ(r.value(), Json(target.string()));
    EXPECT_EQ(read_file(target), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(app.fake_dialogs.save_requests, std::vector<std::string>{"a.json"});
    EXPECT_TRUE(logged("[export] wrote 3 bytes to " + target.string()));
    EXPECT_FALSE(confirm::native_dialog_open());
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(FileExportTest, SizeAndNameErrorsComeBeforeAnyDialog) {
    struct Case {
        std::string name;
        std::size_t size;
        Json expected;  // null: written
    };
    // The limit is inclusive: 8388608 bytes (8 * 1024 * 1024) are written and one more is refused.
    // ".hidden" with no data breaks two rules and answers bad_file_name, so the name is checked
    // before emptiness. The blank name fails because nothing is left after trimming.
    const Case cases[] = {
        {"big.bin", EXPORT_MAX_BYTES, nullptr},
        {"big.bin", EXPORT_MAX_BYTES + 1, Json{{"kind", "too_large"}, {"size", 8388609}, {"max", 8388608}}},
        {"empty.bin", 0, Json{{"kind", "empty"}}},
        {".hidden", 0, Json{{"kind", "bad_file_name"}}},
        {"   ", 10, Json{{"kind", "bad_file_name"}}},
    };
    for (const auto& c : cases) {
        // The accepted first case leaves a recorded request behind, which would break the check in
        // the refused cases that no dialog was shown.
        app.fake_dialogs.save_requests.clear();
        app.fake_dialogs.save_answer = out / c.name;
        auto r = export_save_file(app, c.name, std::vector<std::uint8_t>(c.size, 0x5a));
        if (c.expected.is_null()) {
            ASSERT_TRUE(r.is_ok());
            EXPECT_EQ(fs::file_size(out / c.name), c.size);
        } else {
            ASSERT_FALSE(r.is_ok());
            EXPECT_EQ(r.value(), c.expected);
            EXPECT_TRUE(app.fake_dialogs.save_requests.empty());
        }
    }
}

TEST_F(FileExportTest, DismissedDialogAnswersNull) {
    // An empty optional stands for a dismissed dialog. That is a success with a null value, not an
    // error.
    app.fake_dialogs.save_answer.reset();
    auto r = export_save_file(app, "a.json", {1});
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value().is_null());
    EXPECT_TRUE(logged("[export] save dialog dismissed for a.json"));
    EXPECT_FALSE(confirm::native_dialog_open()) << "a confirmation can open at once";
}

TEST_F(FileExportTest, AnotherNativeDialogRefusesWithoutShowing) {
    ASSERT_TRUE(confirm::take_native_dialog());
    auto r = export_save_file(app, "a.json", {1});
    // Given back before the assertions, because a failing ASSERT returns at once and would leave
    // the slot taken for the tests that follow.
    confirm::give_back_native_dialog();
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.value(), (Json{{"kind", "dialog_open"}}));
    EXPECT_TRUE(app.fake_dialogs.save_requests.empty());
    EXPECT_TRUE(logged("[export] save dialog refused: another native dialog is on screen"));
}

TEST_F(FileExportTest, WriteFailuresAnswerIoAndLeaveTheOldFileWhole) {
    // A folder that does not exist.
    app.fake_dialogs.save_answer = out / "missing" / "a.json";
    // The missing parent folder is not created for the user; the write fails and the record
    // carries a non-empty message.
    auto r = export_save_file(app, "a.json", {1});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.value()["kind"], "io");
    EXPECT_FALSE(r.value()["message"].get<std::string>().empty());
    // A location that is not a local file.
    app.fake_dialogs.save_answer = fs::path();
    // The answer here is a present but empty path, unlike the empty optional of a dismissed
    // dialog, so it has to be reported as io and not as null.
    r = export_save_file(app, "a.json", {1});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.value()["kind"], "io");
    // The chosen path is a folder: the replacement fails, nothing is left behind.
    fs::create_directories(out / "dir.json");
    app.fake_dialogs.save_answer = out / "dir.json";
    r = export_save_file(app, "dir.json", {1});
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.value()["kind"], "io");
    // The one entry is dir.json itself. The count also shows that the first attempt did not create
    // "missing" and that no temporary file survived.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_FALSE(confirm::native_dialog_open());
}

// The old contents are longer than the new ones, so a write that failed to shorten the file would
// leave a tail after "new". The mode is narrowed to owner read and write first, since a
// replacement file created with default permissions could end up readable by others.
TEST_F(FileExportTest, ReplacingAFileKeepsItsPermissions) {
    const fs::path target = out / "a.qarn";
    { std::ofstream(target) << "old contents that are longer"; }
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    app.fake_dialogs.save_answer = target;
    ASSERT_TRUE(export_save_file(app, "a.qarn", {'n', 'e', 'w'}).is_ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

namespace platform = qarn_wallet_lib::platform;

/// A FakeApp whose save dialog records the whole request and answers dismissed.
class RecordingApp final : public platform::AppHandle, public platform::DialogPresenter {
public:
    platform::Runtime& runtime() override { return inner.runtime(); }
    platform::Clock& clock() override { return inner.clock(); }
    // Returning itself routes the export's dialogs to the overrides below, while the runtime,
    // clock and main-thread calls go to `inner`.
    platform::DialogPresenter& dialogs() override { return *this; }
    bool on_main_thread() const override { return inner.on_main_thread(); }
    void run_on_main(std::function<void()> fn) override { inner.run_on_main(std::move(fn)); }
    void post_to_main(std::function<void()> fn) override { inner.post_to_main(std::move(fn)); }
    void emit_to(std::string_view, std::string_view, const platform::Json&) override {}
    std::optional<fs::path> local_data_dir() const override { return inner.local_data_dir(); }
    std::optional<fs::path> roaming_data_dir() const override { return inner.roaming_data_dir(); }
    std::optional<fs::path> downloads_dir() const override { return downloads; }

    void show_confirm(const platform::ConfirmRequest&, std::function<void(bool)> on_closed) override {
        on_closed(false);
    }
    // A request arriving through this narrower call would lack the title and the filter, so
    // reaching it fails the test.
    void show_save(const std::string&, const fs::path&, std::function<void(std::optional<fs::path>)>) override {
        ADD_FAILURE() << "the export asks with the whole request";
    }
    // Copies the request before closing, then reports the dismissal from inside the call, so the
    // record exists by the time the export goes on.
    void show_save_request(const SaveRequest& r, std::function<void(std::optional<fs::path>)> on_closed) override {
        requests.push_back(r);
        on_closed(std::nullopt);
    }

    qarn_test::FakeApp inner;
    // The initialiser reads `inner`, so this member must stay declared after it. It is held here
    // rather than forwarded so that a test can clear it.
    std::optional<fs::path> downloads = inner.root() / "Downloads";
    std::vector<SaveRequest> requests;
};

TEST(ExportDialogTest, AsksWithTitleDownloadsFolderAndFilter) {
    RecordingApp app;
    // Both exports succeed although no file is written, because this dialog always answers
    // dismissed.
    ASSERT_TRUE(export_save_file(app, "backup.Json", {1}).is_ok());
    // Without a downloads folder the request must carry no start folder at all, and "noext" must
    // give no filter. The second export checks both together.
    app.downloads.reset();
    ASSERT_TRUE(export_save_file(app, "noext", {1}).is_ok());
    ASSERT_EQ(app.requests.size(), 2u);
    const auto& first = app.requests[0];
    EXPECT_EQ(first.title, "Save export");
    EXPECT_EQ(first.suggested_name, "backup.Json");
    EXPECT_EQ(first.start_dir, app.inner.root() / "Downloads");
    ASSERT_TRUE(first.filter.has_value());
    EXPECT_EQ(first.filter->name, "JSON file");
    // The pattern uses the lower-cased extension, so "backup.Json" asks for *.json, while the
    // suggested name keeps its capital letter.
    EXPECT_EQ(first.filter->pattern, "*.json");
    EXPECT_FALSE(app.requests[1].start_dir.has_value());
    EXPECT_FALSE(app.requests[1].filter.has_value());
}

// The records as the page receives them, byte for byte.
TEST(ExportErrorTest, WireForms) {
    // "size" comes before "max" although it sorts after it, so the order of the fields is fixed by
    // how the record is built. Kinds without details carry no other field, not even a null one.
    const std::pair<ExportError, std::string> cases[] = {
        {ExportError{ExportError::BadFileName{}}, R"({"kind":"bad_file_name"})"},
        {ExportError{ExportError::Empty{}}, R"({"kind":"empty"})"},
        {ExportError{ExportError::TooLarge{8388609, EXPORT_MAX_BYTES}},
         R"({"kind":"too_large","size":8388609,"max":8388608})"},
        {ExportError{ExportError::Io{"No space left on device"}},
         R"({"kind":"io","message":"No space left on device"})"},
        {ExportError{ExportError::DialogOpen{}}, R"({"kind":"dialog_open"})"},
    };
    for (const auto& [error, wire] : cases) EXPECT_EQ(export_error_json(error).dump(), wire);
}

}  // namespace
