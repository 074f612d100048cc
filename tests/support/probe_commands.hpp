#pragma once
// The window probes' command FIFO: lines written to the file named by VANTORA_PROBE_COMMANDS are
// handed, one by one, to the probe's command handler on the main loop (GLib's), between passes.
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vantora::test {

class ProbeCommands {
  public:
    using Handler = std::function<void(const std::string& line)>;

    /// Opens the FIFO named by VANTORA_PROBE_COMMANDS, if set. Read-write, so that a writer
    /// closing its end never reads as end of file.
    ProbeCommands() {
        if (const char* fifo = std::getenv("VANTORA_PROBE_COMMANDS")) {
            m_fd = ::open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
    }
    ~ProbeCommands() {
        if (m_source != 0) {
            g_source_remove(m_source);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ProbeCommands(const ProbeCommands&) = delete;
    ProbeCommands& operator=(const ProbeCommands&) = delete;

    /// From now on every complete line goes to `handler` (once the window's loop runs).
    void start(Handler handler) {
        m_handler = std::move(handler);
        if (m_fd >= 0 && m_source == 0) {
            m_source = g_unix_fd_add(m_fd, G_IO_IN, on_readable, this);
        }
    }

  private:
    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto& self = *static_cast<ProbeCommands*>(data);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            self.m_pending.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t end;
        while ((end = self.m_pending.find('\n')) != std::string::npos) {
            std::string line = self.m_pending.substr(0, end);
            self.m_pending.erase(0, end + 1);
            self.m_handler(line);
        }
        return G_SOURCE_CONTINUE;
    }

    int m_fd = -1;
    guint m_source = 0;
    std::string m_pending;
    Handler m_handler;
};

}  // namespace vantora::test
