#include "ftp/filesystem_storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(storage.open_write("/out_dir/new.txt", ftp::WriteMode::truncate, 0).error(), denied);
    EXPECT_EQ(storage.open_write("/out_file", ftp::WriteMode::truncate, 0).error(), denied);
    EXPECT_EQ(storage.open_write("/dangling", ftp::WriteMode::truncate, 0).error(), denied);
    EXPECT_EQ(storage.make_directory("/out_dir/made").error(), denied);
    EXPECT_EQ(storage.rename("/inner/kept.txt", "/out_dir/kept.txt").error(), denied);
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");

    EXPECT_EQ(names(storage, "/"), (std::vector<std::string>{"in_dir", "inner"}));
    EXPECT_EQ(names(storage, "/in_dir"), (std::vector<std::string>{"kept.txt"}));
    ASSERT_TRUE(storage.open_write("/in_dir/via_link.txt", ftp::WriteMode::truncate, 0));
    EXPECT_TRUE(fs::exists(root / "inner" / "via_link.txt"));

    // Removing the link itself is fine; its target stays.
    ASSERT_TRUE(storage.remove_file("/out_file"));
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");
}

TEST(FileSystemStorage, WriteModesKeepOrReplaceContent) {
    test::TempDir dir;
    ftp::FileSystemStorage storage(dir.path());
    auto write = [&](ftp::WriteMode mode, std::uint64_t offset, std::string_view text) {
        auto out = storage.open_write("/f.txt", mode, offset);
        if (!out) {
            return out.error();
        }
        EXPECT_TRUE((*out)->write(text));
        EXPECT_TRUE((*out)->close());
        return std::error_code();
    };
    EXPECT_FALSE(write(ftp::WriteMode::truncate, 0, "hello world"));
    EXPECT_FALSE(write(ftp::WriteMode::append, 0, "!"));
    EXPECT_EQ(test::read_file(dir.path() / "f.txt"), "hello world!");
    EXPECT_FALSE(write(ftp::WriteMode::at_offset, 6, "there"));
    EXPECT_EQ(test::read_file(dir.path() / "f.txt"), "hello there");
    EXPECT_EQ(write(ftp::WriteMode::create_new, 0, "x"), std::errc::file_exists);
    EXPECT_EQ(test::read_file(dir.path() / "f.txt"), "hello there");
    EXPECT_EQ(storage.remove_file("/").error(), std::errc::is_a_directory);
    EXPECT_EQ(storage.remove_directory("/").error(), std::errc::permission_denied);
}
