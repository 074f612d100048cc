#include "ftp/filesystem_storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "noreplace_refused.hpp"
#include "support.hpp"

using namespace vantora;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(ftp::Storage& s, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : s.list(path).value()) {
        out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Links inside the root that lead out of it are the one way a normalised path could still
// escape; every operation must refuse them, while links that stay inside keep working.
TEST(FileSystemStorage, SymbolicLinksOutOfTheRootAreNeitherFollowedNorListed) {
    test::TempDir dir;
    const auto root = dir.path() / "root";
    const auto outside = dir.path() / "outside";
    fs::create_directories(root / "inner");
    fs::create_directories(outside);
    test::write_file(outside / "secret.txt", "secret");
    test::write_file(root / "inner" / "kept.txt", "kept");
    fs::create_directory_symlink(outside, root / "out_dir");
    fs::create_symlink(outside / "secret.txt", root / "out_file");
    fs::create_symlink(outside / "new.txt", root / "dangling");
    fs::create_directory_symlink(root / "inner", root / "in_dir");

    ftp::FileSystemStorage storage(root);
    const auto denied = std::make_error_code(std::errc::permission_denied);

    EXPECT_EQ(storage.stat("/out_dir").error(), denied);
    EXPECT_EQ(storage.list("/out_dir").error(), denied);
    EXPECT_EQ(storage.open_read("/out_file", 0).error(), denied);
    EXPECT_EQ(storage.open_read("/out_dir/secret.txt", 0).error(), denied);
    EXPECT_EQ(storage.begin_upload("/out_dir/new.txt", ftp::UploadMode::replace, 0).error(),
              denied);
    EXPECT_EQ(storage.begin_upload("/out_file", ftp::UploadMode::replace, 0).error(), denied);
    EXPECT_EQ(storage.begin_upload("/dangling", ftp::UploadMode::replace, 0).error(), denied);
    EXPECT_EQ(storage.make_directory("/out_dir/made").error(), denied);
    EXPECT_EQ(storage.rename("/inner/kept.txt", "/out_dir/kept.txt").error(), denied);
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");

    EXPECT_EQ(names(storage, "/"), (std::vector<std::string>{"in_dir", "inner"}));
    EXPECT_EQ(names(storage, "/in_dir"), (std::vector<std::string>{"kept.txt"}));
    auto via_link = storage.begin_upload("/in_dir/via_link.txt", ftp::UploadMode::replace, 0);
    ASSERT_TRUE(via_link);
    ASSERT_TRUE((*via_link)->publish());
    EXPECT_TRUE(fs::exists(root / "inner" / "via_link.txt"));

    // Removing the link itself is fine; its target stays.
    ASSERT_TRUE(storage.remove_file("/out_file"));
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");
}

// Every upload mode builds the whole file aside and publishes it in one step; until then, and
// whenever it is given up, the name shows what it showed before.
TEST(FileSystemStorage, UploadsPublishWholeFilesOrNothing) {
    test::TempDir dir;
    ftp::FileSystemStorage storage(dir.path());
    const auto file = dir.path() / "f.txt";
    struct Case {
        ftp::UploadMode mode;
        std::uint64_t offset;
        std::string_view data;
        std::string expected;  // after publishing; the name before is "hello world"
        std::string published;
    };
    const std::vector<Case> cases = {
        {ftp::UploadMode::replace, 0, "new", "new", "/f.txt"},
        {ftp::UploadMode::append, 0, "!", "hello world!", "/f.txt"},
        {ftp::UploadMode::resume, 6, "there", "hello there", "/f.txt"},
        {ftp::UploadMode::resume, 11, "!!", "hello world!!", "/f.txt"},
        {ftp::UploadMode::unique, 0, "u", "hello world", "/f.txt.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        test::write_file(file, "hello world");
        fs::remove(dir.path() / "f.txt.1");
        for (const bool publish : {false, true}) {
            auto upload = storage.begin_upload("/f.txt", c.mode, c.offset);
            ASSERT_TRUE(upload);
            ASSERT_TRUE((*upload)->write(c.data));
            EXPECT_EQ(names(storage, "/"), std::vector<std::string>{"f.txt"});
            if (publish) {
                EXPECT_EQ((*upload)->publish().value(), c.published);
            }
            upload = std::make_error_code(std::errc::interrupted);  // ends the upload
            EXPECT_EQ(test::read_file(file), publish ? c.expected : "hello world");
        }
        if (c.mode == ftp::UploadMode::unique) {
            EXPECT_EQ(test::read_file(dir.path() / "f.txt.1"), "u");
        }
        // Nothing but the published files is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                  c.mode == ftp::UploadMode::unique ? 2 : 1);
    }
    // A resume point past the end is refused before anything exists.
    EXPECT_EQ(storage.begin_upload("/f.txt", ftp::UploadMode::resume, 100).error(),
              std::errc::invalid_argument);
    EXPECT_EQ(storage.begin_upload("/new.txt", ftp::UploadMode::resume, 1).error(),
              std::errc::invalid_argument);
    EXPECT_FALSE(fs::exists(dir.path() / "new.txt"));
    // Two uploads of one name: each publishes a whole file, the last one finished wins.
    auto first = storage.begin_upload("/same.txt", ftp::UploadMode::replace, 0);
    auto second = storage.begin_upload("/same.txt", ftp::UploadMode::replace, 0);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE((*first)->write(std::string(1000, 'a')));
    ASSERT_TRUE((*second)->write(std::string(500, 'b')));
    ASSERT_TRUE((*second)->publish());
    EXPECT_EQ(test::read_file(dir.path() / "same.txt"), std::string(500, 'b'));
    ASSERT_TRUE((*first)->publish());
    EXPECT_EQ(test::read_file(dir.path() / "same.txt"), std::string(1000, 'a'));
    EXPECT_EQ(storage.remove_file("/").error(), std::errc::is_a_directory);
    EXPECT_EQ(storage.remove_directory("/").error(), std::errc::permission_denied);
}

// STOU where the file system lacks RENAME_NOREPLACE (older NFS and overlay mounts): the unique
// name is still found, also when another upload took the one chosen at the start.
TEST(FileSystemStorage, UniqueUploadsFindAFreeNameWithoutRenameNoReplace) {
    test::TempDir dir;
    ftp::FileSystemStorage storage(dir.path());
    test::write_file(dir.path() / "scan.pdf", "taken");
    std::vector<std::string> published;
    const bool refused = test::run_where_noreplace_is_refused([&] {
        // Both choose scan.pdf.1 at the start; the one published second moves on.
        auto first = storage.begin_upload("/scan.pdf", ftp::UploadMode::unique, 0);
        auto second = storage.begin_upload("/scan.pdf", ftp::UploadMode::unique, 0);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE((*first)->write(std::string_view("first")));
        ASSERT_TRUE((*second)->write(std::string_view("second")));
        for (auto* upload : {&*first, &*second}) {
            auto name = (*upload)->publish();
            published.push_back(name ? *name : name.error().message());
        }
    });
    if (!refused) {
        GTEST_SKIP() << "no seccomp filter to refuse RENAME_NOREPLACE";
    }
    ASSERT_EQ(published.size(), 2U);
    EXPECT_EQ(published[0], "/scan.pdf.1");
    ASSERT_EQ(published[1], "/scan.pdf.2");
    EXPECT_EQ(test::read_file(dir.path() / "scan.pdf"), "taken");
    EXPECT_EQ(test::read_file(dir.path() / "scan.pdf.1"), "first");
    EXPECT_EQ(test::read_file(dir.path() / published[1].substr(1)), "second");
    // Nothing else, no hidden upload file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// The hidden names of unfinished uploads are out of every client's reach, and what a killed
// process left of them goes at the next start.
TEST(FileSystemStorage, UnfinishedUploadsAreHiddenAndSweptAway) {
    test::TempDir dir;
    const std::string hidden = std::string(ftp::k_upload_prefix) + "0123456789abcdef";
    fs::create_directories(dir.path() / "sub");
    test::write_file(dir.path() / hidden, "left over");
    test::write_file(dir.path() / "sub" / hidden, "left over");
    test::write_file(dir.path() / "sub" / "kept.pdf", "kept");
    ftp::FileSystemStorage storage(dir.path());
    const auto denied = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(names(storage, "/sub"), std::vector<std::string>{"kept.pdf"});
    EXPECT_EQ(storage.stat("/" + hidden).error(), denied);
    EXPECT_EQ(storage.open_read("/sub/" + hidden, 0).error(), denied);
    EXPECT_EQ(storage.begin_upload("/" + hidden, ftp::UploadMode::replace, 0).error(), denied);
    EXPECT_EQ(storage.remove_file("/" + hidden).error(), denied);
    EXPECT_EQ(storage.rename("/sub/kept.pdf", "/" + hidden).error(), denied);

    EXPECT_EQ(ftp::remove_unfinished_uploads(dir.path()), 2U);
    EXPECT_FALSE(fs::exists(dir.path() / hidden));
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / hidden));
    EXPECT_EQ(test::read_file(dir.path() / "sub" / "kept.pdf"), "kept");
}
