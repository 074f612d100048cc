#include "main/headless.hpp"

#include <poll.h>

#include <cerrno>

#include "config/file_secret_store.hpp"
#include "log/log.hpp"

namespace vantora::main {

void run_headless(int quit_descriptor) {
    log::info("VantoraHelper", "창 없이 실행 중 (--headless) — SIGTERM 또는 SIGINT 로 종료");
    pollfd quit{.fd = quit_descriptor, .events = POLLIN, .revents = 0};
    while (::poll(&quit, 1, -1) < 0 && errno == EINTR) {
    }
}

std::shared_ptr<config::SecretStore> headless_secret_store(const std::filesystem::path& folder) {
    return std::make_shared<config::FileSecretStore>(folder / "secrets.json");
}

}  // namespace vantora::main
