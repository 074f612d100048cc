#pragma once
// What the configuration store's and the shared configuration's tests start from: a store over a
// temporary folder with secrets in memory, and the valid file with one piece replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "config/memory_secret_store.hpp"
#include "support.hpp"
#include "valid_config.hpp"

namespace vantora::test {

/// `text` with its first `from` replaced by `to` (a failure when there is none).
inline std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

struct StoreFixture {
    TempDir dir;
    std::shared_ptr<config::MemorySecretStore> secrets =
        std::make_shared<config::MemorySecretStore>();
    config::ConfigStore store{dir.path() / "cfg", secrets};
    std::filesystem::path file() const { return dir.path() / "cfg" / "config.json"; }
};

}  // namespace vantora::test
