// Talks to a real Secret Service: run through run_with_keyring.sh, which starts
// gnome-keyring-daemon on a private session bus.
#include <gtest/gtest.h>

#include "platform/secret_store.hpp"

TEST(SecretServiceStore, StoresReplacesAndClearsPasswordsPerAccount) {
    auto keyring = vantora::platform::session_secret_store();
    auto& store = *keyring;
    ASSERT_TRUE(store.store("ftp_info", "first"));
    ASSERT_TRUE(store.store("cloud_ftp_info", "다른 비밀"));
    ASSERT_TRUE(store.store("ftp_info", "second"));
    EXPECT_EQ(store.load("ftp_info"), "second");
    EXPECT_EQ(store.load("cloud_ftp_info"), "다른 비밀");
    ASSERT_TRUE(store.store("ftp_info", ""));
    EXPECT_EQ(store.load("ftp_info"), std::nullopt);
}
