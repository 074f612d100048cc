#include "main/headless.hpp"

#include <signal.h>

#include <ctime>

#include "config/file_secret_store.hpp"
#include "log/log.hpp"

namespace vantora::main {

void run_headless(const std::function<bool()>& quit_requested) {
    log::info("VantoraHelper", "창 없이 실행 중 (--headless) — SIGTERM 또는 SIGINT 로 종료");
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    // The wait wakes up now and then because a signal that reached another thread only sets
    // the flag behind quit_requested and never becomes pending here.
    const timespec pace{0, 200'000'000};
    while (!(quit_requested && quit_requested())) {
        if (::sigtimedwait(&quit_signals, nullptr, &pace) >= 0) {
            return;
        }
    }
}

std::shared_ptr<config::SecretStore> headless_secret_store(const std::filesystem::path& folder) {
    return std::make_shared<config::FileSecretStore>(folder / "secrets.json");
}

}  // namespace vantora::main
