// Reading, publishing and replacing whole files where something other than a regular file may
// stand: none of it may block, follow a link elsewhere, or leave a half-written file under the
// name.
#include "files/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "noreplace_refused.hpp"
#include "support.hpp"

using namespace vantora;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheLimit) {
    test::TempDir dir;
    const auto file = dir.path() / "file";
    test::write_file(file, "0123456789");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // no writer: a plain open blocks
    fs::create_symlink(file, dir.path() / "link");
    struct Case {
        fs::path path;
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
        const auto read = files::read_regular_file(c.path, c.limit);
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
    const auto temporary = files::replacement_path(file);
    EXPECT_EQ(temporary, dir.path() / "settings.json.tmp");

    // A stale temporary file with wide permissions: taken over, narrowed, gone after.
    test::write_file(file, "old");
    test::write_file(temporary, "stale and longer");
    ::chmod(temporary.c_str(), 0666);
    ASSERT_TRUE(files::replace_file(file, "new", 0600));
    EXPECT_EQ(test::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(temporary));

    // A link there is not followed; a FIFO there neither blocks nor is removed.
    const auto elsewhere = dir.path() / "elsewhere";
    test::write_file(elsewhere, "keep");
    fs::create_symlink(elsewhere, temporary);
    auto linked = files::replace_file(file, "newer", 0600);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().step, files::ReplaceError::Step::open_temporary);
    EXPECT_EQ(test::read_file(elsewhere), "keep");
    fs::remove(temporary);
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    auto fifo = files::replace_file(file, "newer", 0600);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().step, files::ReplaceError::Step::open_temporary);
    EXPECT_TRUE(fs::is_fifo(temporary));
    EXPECT_EQ(test::read_file(file), "new");
    fs::remove(temporary);

    // The rename fails (a folder holds the name): the folder stays, the temporary file goes.
    const auto folder = dir.path() / "folder";
    fs::create_directories(folder / "inside");
    auto renamed = files::replace_file(folder, "bytes", 0600);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().step, files::ReplaceError::Step::rename);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_FALSE(fs::exists(files::replacement_path(folder)));
}

// A download is put under its name only if the name is still free: a file that appeared there
// meanwhile is never replaced, and the download stays where it was for its owner to remove. The
// same where the file system lacks RENAME_NOREPLACE (older NFS and overlay mounts).
TEST(RenameNoReplace, NeverReplacesWhatTheNameHolds) {
    const auto check = [](const fs::path& folder) {
        const auto part = folder / "scan.part";
        const auto final_name = folder / "scan.pdf";
        test::write_file(part, "new");
        EXPECT_FALSE(files::rename_no_replace(part, final_name));
        EXPECT_EQ(test::read_file(final_name), "new");
        EXPECT_FALSE(fs::exists(part));

        test::write_file(part, "newer");
        EXPECT_EQ(files::rename_no_replace(part, final_name), std::errc::file_exists);
        EXPECT_EQ(test::read_file(final_name), "new");
        EXPECT_EQ(test::read_file(part), "newer");
        EXPECT_EQ(files::rename_no_replace(folder / "missing", folder / "other"),
                  std::errc::no_such_file_or_directory);
    };
    test::TempDir native;
    check(native.path());
    test::TempDir refused;
    if (!test::run_where_noreplace_is_refused([&] { check(refused.path()); })) {
        GTEST_SKIP() << "no seccomp filter to refuse RENAME_NOREPLACE";
    }
}

// A finished temporary file goes under its name whole or not at all, replacing what the name
// holds only when told to; whatever fails, the temporary file is left for its owner.
TEST(PublishFile, PutsTheFileOnDiskThenUnderItsNameAsTheCallerSays) {
    test::TempDir dir;
    const auto temporary = dir.path() / "scan.part";
    const auto target = dir.path() / "scan.pdf";
    const auto folder = dir.path() / "folder";
    struct Case {
        const char* name;
        files::Existing existing;
        std::optional<std::string> before;  // the target's content; nullopt: no file there
        std::errc error;                    // {} for success
    };
    const std::vector<Case> cases = {
        {"free name, keep", files::Existing::keep, std::nullopt, {}},
        {"free name, replace", files::Existing::replace, std::nullopt, {}},
        {"taken name, replace", files::Existing::replace, "old", {}},
        {"taken name, keep", files::Existing::keep, "old", std::errc::file_exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        if (c.before) {
            test::write_file(target, *c.before);
        }
        files::Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        ASSERT_TRUE(files::write_all(file.get(), std::string_view("scan")));
        const auto error = files::publish_file(file, temporary, target, c.existing);
        if (c.error == std::errc{}) {
            EXPECT_FALSE(error) << error.message();
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(file);  // on disk and closed, whatever the rename did after
        EXPECT_EQ(test::read_file(target), c.error == std::errc{} ? "scan" : *c.before);
        EXPECT_EQ(fs::exists(temporary), c.error != std::errc{});
    }
    // The taken name's file went to disk and was closed: another name takes it as it is.
    files::Fd closed;
    EXPECT_FALSE(
        files::publish_file(closed, temporary, dir.path() / "scan.1.pdf", files::Existing::keep));
    EXPECT_EQ(test::read_file(dir.path() / "scan.1.pdf"), "scan");
    EXPECT_FALSE(fs::exists(temporary));

    // Failures: the descriptor cannot be put on disk (a pipe), the rename has nowhere to go
    // (a folder holds the name, the folder is missing): reported, the temporary file kept.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    files::Fd pipe_out(pipe_fds[1]);
    files::Fd pipe(pipe_fds[0]);
    test::write_file(temporary, "scan");
    fs::create_directories(folder / "inside");
    struct Failure {
        files::Fd* file;
        fs::path target;
        files::Existing existing;
        std::errc error;
    };
    const std::vector<Failure> failures = {
        {&pipe, dir.path() / "new.pdf", files::Existing::keep, std::errc::invalid_argument},
        {&closed, folder, files::Existing::replace, std::errc::is_a_directory},
        {&closed, folder, files::Existing::keep, std::errc::file_exists},
        {&closed, dir.path() / "missing" / "scan.pdf", files::Existing::keep,
         std::errc::no_such_file_or_directory},
        {&closed, dir.path() / "missing" / "scan.pdf", files::Existing::replace,
         std::errc::no_such_file_or_directory},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.target);
        EXPECT_EQ(files::publish_file(*f.file, temporary, f.target, f.existing),
                  std::make_error_code(f.error));
        EXPECT_EQ(test::read_file(temporary), "scan");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "new.pdf"));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
}
