#include "platform/working_set.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace vantora::platform {
namespace {

// Dropping library pages must leave every library working and none of them pinned: a library
// loaded and let go around a trim unloads as it would without one.
TEST(WorkingSetTest, DroppedLibraryPagesComeBackAndNoLibraryStaysPinned) {
    void* bz2 = ::dlopen("libbz2.so.1.0", RTLD_NOW);
    ASSERT_NE(bz2, nullptr) << ::dlerror();
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(::dlsym(bz2, "BZ2_bzlibVersion"));
    ASSERT_NE(version, nullptr);
    const std::string before = version();

    EXPECT_GT(trim_library_pages(), 0U);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(std::to_string(42), "42");  // libstdc++ and libc, read back from their files

    ASSERT_EQ(::dlclose(bz2), 0);
    EXPECT_EQ(::dlopen("libbz2.so.1.0", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace vantora::platform
