// The agent's side of the mini browser: starts the browser process on demand (GLib's spawn, no
// shell), hands it each address over a socket, reads its answers and reaps it.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/browser_window.hpp"
#include "platform/linux/browser_protocol.hpp"
#include "platform/programs.hpp"

namespace vantora::platform {
namespace {

namespace protocol = browser_protocol;
namespace fs = std::filesystem;

/// How long the process may take to answer an address (its first one includes starting GTK and
/// WebKit on a busy machine).
constexpr guint k_answer_limit_ms = 20'000;

struct Request {
    std::string line;
    BrowserFailureHandler on_failure;
    bool resent = false;
};

/// One run of the browser process. It lives until its socket is closed and it has been reaped.
struct BrowserProcess {
    GPid pid = 0;
    int fd = -1;
    guint socket_source = 0;
    guint child_source = 0;
    guint answer_timer = 0;
    std::string input;
    std::deque<Request> unanswered;
};

/// The process that takes new addresses (main thread only); null when none runs.
BrowserProcess* g_current = nullptr;

void report(Request& request, BrowserWindowFailure failure) {
    if (auto handler = std::exchange(request.on_failure, nullptr)) {
        handler(failure);
    }
}

/// The browser program: VANTORA_BROWSER_HELPER when set (build trees and tests), else the agent's
/// companion (platform/programs.hpp).
fs::path helper_program() {
    if (const char* set = std::getenv("VANTORA_BROWSER_HELPER"); set && *set) {
        return set;
    }
    return companion_program(running_program(), protocol::k_program);
}

void start_process(std::deque<Request> requests);
void send_or_restart(Request request);

/// Closes the socket; requests without an answer go to a new process once, then fail.
void detach(BrowserProcess* process) {
    if (g_current == process) {
        g_current = nullptr;
    }
    if (process->socket_source) {
        g_source_remove(process->socket_source);
        process->socket_source = 0;
    }
    if (process->answer_timer) {
        g_source_remove(process->answer_timer);
        process->answer_timer = 0;
    }
    if (process->fd >= 0) {
        ::close(process->fd);
        process->fd = -1;
    }
    auto unanswered = std::exchange(process->unanswered, {});
    if (!process->child_source) {
        delete process;
    }
    // A process that ended with its last window while an address was on its way: the address
    // goes to a fresh one.
    std::deque<Request> again;
    for (auto& request : unanswered) {
        if (request.resent) {
            report(request, BrowserWindowFailure::Process);
        } else {
            request.resent = true;
            again.push_back(std::move(request));
        }
    }
    if (!again.empty()) {
        start_process(std::move(again));
    }
}

void on_child_exit(GPid pid, gint, gpointer data) {
    auto* process = static_cast<BrowserProcess*>(data);
    g_spawn_close_pid(pid);
    process->child_source = 0;
    process->pid = 0;
    if (process->fd < 0) {
        delete process;
    }
    // Otherwise the socket's end of file comes next and detach() frees it.
}

gboolean on_answer_timeout(gpointer data) {
    auto* process = static_cast<BrowserProcess*>(data);
    process->answer_timer = 0;
    if (process->pid > 0) {
        ::kill(process->pid, SIGKILL);
    }
    for (auto& request : process->unanswered) {
        request.resent = true;  // not again: the next process would hang the same way
    }
    detach(process);
    return G_SOURCE_REMOVE;
}

void arm_answer_timer(BrowserProcess* process) {
    if (process->answer_timer) {
        g_source_remove(process->answer_timer);
        process->answer_timer = 0;
    }
    if (!process->unanswered.empty()) {
        process->answer_timer = g_timeout_add(k_answer_limit_ms, on_answer_timeout, process);
    }
}

void take_answer(BrowserProcess* process, std::string_view line) {
    if (process->unanswered.empty()) {
        return;  // nothing was asked: ignore
    }
    Request request = std::move(process->unanswered.front());
    process->unanswered.pop_front();
    if (line != protocol::k_opened) {
        int step = line.starts_with(protocol::k_failed)
                       ? std::atoi(std::string(line.substr(protocol::k_failed.size())).c_str())
                       : 0;
        report(request, step == protocol::k_step_window ? BrowserWindowFailure::Window
                        : step == protocol::k_step_configuration
                            ? BrowserWindowFailure::Configuration
                        : step == protocol::k_step_web_view ? BrowserWindowFailure::WebView
                        : step == protocol::k_step_url      ? BrowserWindowFailure::MalformedUrl
                                                            : BrowserWindowFailure::Process);
    }
    arm_answer_timer(process);
}

gboolean on_socket(gint fd, GIOCondition, gpointer data) {
    auto* process = static_cast<BrowserProcess*>(data);
    char buffer[256];
    while (true) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            process->input.append(buffer, static_cast<std::size_t>(n));
            // Answers are a few bytes; a process that sends more is not ours to believe.
            if (process->input.size() > 4096) {
                n = 0;
            } else {
                continue;
            }
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        process->socket_source = 0;  // removed by returning G_SOURCE_REMOVE
        detach(process);
        return G_SOURCE_REMOVE;
    }
    std::size_t end;
    while ((end = process->input.find('\n')) != std::string::npos) {
        std::string line = process->input.substr(0, end);
        process->input.erase(0, end + 1);
        take_answer(process, line);
    }
    return G_SOURCE_CONTINUE;
}

/// Hands one request to the process; false when its socket no longer takes it.
bool send_request(BrowserProcess* process, const Request& request) {
    std::size_t sent = 0;
    while (sent < request.line.size()) {
        ssize_t n = ::send(process->fd, request.line.data() + sent, request.line.size() - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // gone, or a process that reads nothing (the timer ends it)
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void start_process(std::deque<Request> requests) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        for (auto& request : requests) {
            report(request, BrowserWindowFailure::Process);
        }
        return;
    }
    std::string program = helper_program().string();
    std::vector<char*> argv{program.data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // The socket is the process's standard input and output; GLib closes every other
    // descriptor in the child, and runs the program directly (no shell).
    gboolean spawned =
        g_spawn_async_with_fds(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                               nullptr, &pid, pair[1], pair[1], -1, &error);
    ::close(pair[1]);
    if (!spawned) {
        g_clear_error(&error);
        ::close(pair[0]);
        for (auto& request : requests) {
            report(request, BrowserWindowFailure::Process);
        }
        return;
    }
    auto* process = new BrowserProcess;
    process->pid = pid;
    process->fd = pair[0];
    process->child_source = g_child_watch_add(pid, on_child_exit, process);
    process->socket_source = g_unix_fd_add(
        process->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_socket, process);
    g_current = process;
    for (auto& request : requests) {
        send_or_restart(std::move(request));
    }
}

void send_or_restart(Request request) {
    if (!g_current) {
        std::deque<Request> one;
        one.push_back(std::move(request));
        start_process(std::move(one));
        return;
    }
    BrowserProcess* process = g_current;
    bool sent = send_request(process, request);
    process->unanswered.push_back(std::move(request));
    if (!sent) {
        // Ending with its last window just now: detach() passes the request to a new process.
        detach(process);
        return;
    }
    if (!process->answer_timer) {
        arm_answer_timer(process);
    }
}

}  // namespace

std::optional<std::string> to_system_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\0') {
            out += c;
        }
    }
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
        return std::nullopt;
    }
    return out;
}

void open_browser_window(const BrowserWindowSpec& spec, BrowserFailureHandler on_failure) {
    Request request{.line = {}, .on_failure = std::move(on_failure)};
    auto url = to_system_string(spec.url);
    if (!url) {
        report(request, BrowserWindowFailure::UrlText);
        return;
    }
    // White space would split the request line; a valid address has none anyway.
    bool spaced = std::any_of(url->begin(), url->end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
    });
    if (spaced || !g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
        report(request, BrowserWindowFailure::MalformedUrl);
        return;
    }
    std::string title = to_system_string(spec.title).value_or("");
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    request.line = std::string(protocol::k_open) + " " + std::to_string(spec.width) + " " +
                   std::to_string(spec.height) + " " + *url + " " + title + "\n";
    send_or_restart(std::move(request));
}

void close_browser_windows() {
    BrowserProcess* process = g_current;
    if (!process) {
        return;
    }
    g_current = nullptr;
    GPid pid = process->pid;
    if (process->child_source) {
        g_source_remove(process->child_source);
        process->child_source = 0;
    }
    process->unanswered.clear();  // the agent is going: nobody to tell
    detach(process);              // frees it: the child watch is gone
    if (pid <= 0) {
        return;
    }
    // End of file on its socket lets it close its windows and end (its web processes with it);
    // a signal, then a kill, for one that does not.
    auto ended_within = [pid](std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    if (!ended_within(std::chrono::seconds(1))) {
        ::kill(pid, SIGTERM);
        if (!ended_within(std::chrono::seconds(1))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    g_spawn_close_pid(pid);
}

}  // namespace vantora::platform
