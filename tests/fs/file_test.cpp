// Reading and replacing whole files where something other than a regular file may stand: none of
// it may block, follow a link elsewhere, or leave a half-written file under the name.
#include "fs/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support.hpp"

using namespace vantora;
namespace stdfs = std::filesystem;

namespace {

unsigned mode_of(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimit) {
    test::TempDir dir;
    const auto file = dir.path() / "file";
    test::write_file(file, "0123456789");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no writer: a plain open blocks
    stdfs::create_symlink(file, dir.path() / "link");
    struct Case {
        stdfs::path path;
        std::size_t limit;
        std::optional<std::string> text;
        std::errc error = {};
    };
    const std::vector<Case> cases = {
        {file, 10, "0123456789"},
        {dir.path() / "link", 10, "0123456789"},  // a link to a regular file is that file
        {file, 9, std::nullopt, std::errc::file_too_large},
        {dir.path() / "missing", 10, std::nullopt, std::errc::no_such_file_or_directory},
        {dir.path() / "fifo", 10, std::nullopt, std::errc::invalid_argument},
        {dir.path(), 10, std::nullopt, std::errc::invalid_argument},
        {"/dev/zero", 10, std::nullopt, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        const auto read = fs::read_regular_file(c.path, c.limit);
        if (c.text) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().message();
            EXPECT_EQ(*read, *c.text);
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error(), std::make_error_code(c.error)) << c.path;
        }
    }
}

// What stands in the temporary file's place decides whether the step may go on; the name itself
// only ever holds the old bytes or all of the new ones.
TEST(ReplaceFile, ReplacesInOneStepAndRefusesWhatIsNotItsOwnTemporaryFile) {
    test::TempDir dir;
    const auto file = dir.path() / "settings.json";
    const auto temporary = fs::replacement_path(file);
    EXPECT_EQ(temporary, dir.path() / "settings.json.tmp");

    // A stale temporary file with wide permissions: taken over, narrowed, gone after.
    test::write_file(file, "old");
    test::write_file(temporary, "stale and longer");
    ::chmod(temporary.c_str(), 0666);
    ASSERT_TRUE(fs::replace_file(file, "new", 0600));
    EXPECT_EQ(test::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(stdfs::exists(temporary));

    // A link there is not followed; a FIFO there neither blocks nor is removed.
    const auto elsewhere = dir.path() / "elsewhere";
    test::write_file(elsewhere, "keep");
    stdfs::create_symlink(elsewhere, temporary);
    auto linked = fs::replace_file(file, "newer", 0600);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().step, fs::ReplaceError::Step::open_temporary);
    EXPECT_EQ(test::read_file(elsewhere), "keep");
    stdfs::remove(temporary);
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    auto fifo = fs::replace_file(file, "newer", 0600);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().step, fs::ReplaceError::Step::open_temporary);
    EXPECT_TRUE(stdfs::is_fifo(temporary));
    EXPECT_EQ(test::read_file(file), "new");
    stdfs::remove(temporary);

    // The rename fails (a folder holds the name): the folder stays, the temporary file goes.
    const auto folder = dir.path() / "folder";
    stdfs::create_directories(folder / "inside");
    auto renamed = fs::replace_file(folder, "bytes", 0600);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().step, fs::ReplaceError::Step::rename);
    EXPECT_TRUE(stdfs::is_directory(folder / "inside"));
    EXPECT_FALSE(stdfs::exists(fs::replacement_path(folder)));
}

// A download is put under its name only if the name is still free: a file that appeared there
// meanwhile is never replaced, and the download stays where it was for its owner to remove.
TEST(RenameNoReplace, NeverReplacesWhatTheNameHolds) {
    test::TempDir dir;
    const auto part = dir.path() / "scan.part";
    const auto final_name = dir.path() / "scan.pdf";
    test::write_file(part, "new");
    ASSERT_FALSE(fs::rename_no_replace(part, final_name));
    EXPECT_EQ(test::read_file(final_name), "new");
    EXPECT_FALSE(stdfs::exists(part));

    test::write_file(part, "newer");
    EXPECT_EQ(fs::rename_no_replace(part, final_name), std::errc::file_exists);
    EXPECT_EQ(test::read_file(final_name), "new");
    EXPECT_EQ(test::read_file(part), "newer");
}
