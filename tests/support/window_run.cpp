#include "window_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "x11_windows.hpp"

namespace vantora::test {

namespace fs = std::filesystem;

std::string WindowRun::probe_binary(const std::string& variable) {
    const char* path = std::getenv(variable.c_str());
    return path ? path : "";
}

WindowRun::WindowRun(Env env) : WindowRun(Options{.env = std::move(env)}) {}

WindowRun::WindowRun(Options options)
    : m_log_limit(options.log_limit),
      m_start_limit(options.start_limit.count() != 0 ? options.start_limit : options.log_limit),
      m_shown(options.shown) {
    m_log = m_dir.path() / "probe.log";
    m_fifo = m_dir.path() / "commands";
    ::mkfifo(m_fifo.c_str(), 0600);
    // The probe's private runtime folder (lock and control socket): owner-only, or it is passed
    // over.
    fs::create_directories(tmp());
    fs::permissions(tmp(), fs::perms::owner_all);
    auto env = std::move(options.env);
    if (options.prepare) {
        options.prepare(m_dir.path(), env);
    }
    env["VANTORA_PROBE_COMMANDS"] = m_fifo.string();
    env["TMPDIR"] = tmp().string();
    env.emplace("VANTORA_LOG", "VantoraHelper=debug,warn");
    m_process = std::make_unique<Process>(
        std::vector<std::string>{probe_binary(options.probe_variable)}, env, m_log);
}

bool WindowRun::wait_for_log(const std::string& text, std::chrono::milliseconds limit,
                             std::size_t times) {
    return eventually([&] { return count_of(log(), text) >= times; }, limit);
}

void WindowRun::send(const std::string& command) {
    int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string line = command + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
}

Window WindowRun::started(X11Windows& x) {
    EXPECT_TRUE(wait_for_log("PROBE ready", m_start_limit)) << log();
    EXPECT_TRUE(wait_for_log("drew=1", m_start_limit)) << log();
    if (m_shown == Shown::main_window) {
        std::optional<Window> w;
        EXPECT_TRUE(eventually([&] {
            return (w = x.main_window(pid())).has_value() && x.viewable(*w);
        })) << log();
        return w.value_or(None);
    }
    std::vector<Window> found;
    EXPECT_TRUE(eventually([&] {
        found = x.shown(pid(), "Vantora Helper");
        return m_shown == Shown::one_titled ? found.size() == 1 : !found.empty();
    })) << log();
    return found.empty() ? None : found.front();
}

void WindowRun::quit() {
    send("menu vantora_quit");
    EXPECT_EQ(m_process->wait(std::chrono::seconds(15)), 0) << log();
}

}  // namespace vantora::test
