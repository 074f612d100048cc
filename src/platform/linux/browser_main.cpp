// The mini browser process (vantora-browser): the agent starts it with a socket as standard
// input and output, sends it one "open" line per window and reads one answer per line (see
// browser_protocol.hpp). It is not meant to be started by hand.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/linux/browser_protocol.hpp"
#include "platform/linux/web_window.hpp"

namespace {

using namespace vantora::platform;
namespace protocol = browser_protocol;

struct Browser {
    std::string input;
    int open_windows = 0;
};

void answer(std::string_view line) {
    std::string text = std::string(line) + "\n";
    // The agent may be gone; then there is nobody to tell.
    (void)::send(STDOUT_FILENO, text.data(), text.size(), MSG_NOSIGNAL);
}

int number(std::string_view word) {
    int value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() ? value : -1;
}

/// The next space-separated word of `rest`, which loses it and the space.
std::string_view next_word(std::string_view& rest) {
    auto space = rest.find(' ');
    auto word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
}

void open_window(Browser& browser, std::string_view line) {
    if (next_word(line) != protocol::k_open) {
        answer(std::string(protocol::k_failed) + " " + std::to_string(protocol::k_step_url));
        return;
    }
    BrowserWindowSpec spec;
    spec.width = number(next_word(line));
    spec.height = number(next_word(line));
    spec.url = std::string(next_word(line));
    spec.title = std::string(line);
    if (spec.width <= 0 || spec.height <= 0 || spec.width > 10000 || spec.height > 10000) {
        answer(std::string(protocol::k_failed) + " " + std::to_string(protocol::k_step_window));
        return;
    }
    auto opened = open_web_window(spec, [&browser] {
        // The process has done its work once no window is left.
        if (--browser.open_windows == 0) {
            gtk_main_quit();
        }
    });
    if (opened) {
        ++browser.open_windows;
        answer(protocol::k_opened);
        return;
    }
    int step = protocol::k_step_url;
    switch (opened.error()) {
        case BrowserWindowFailure::Window:
        case BrowserWindowFailure::Process:
            step = protocol::k_step_window;
            break;
        case BrowserWindowFailure::Configuration:
            step = protocol::k_step_configuration;
            break;
        case BrowserWindowFailure::WebView:
            step = protocol::k_step_web_view;
            break;
        case BrowserWindowFailure::UrlText:
        case BrowserWindowFailure::MalformedUrl:
            break;
    }
    answer(std::string(protocol::k_failed) + " " + std::to_string(step));
}

gboolean on_request(gint fd, GIOCondition, gpointer data) {
    auto& browser = *static_cast<Browser*>(data);
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return G_SOURCE_CONTINUE;
    }
    if (n <= 0) {
        gtk_main_quit();  // the agent closed its end: its windows go with it
        return G_SOURCE_REMOVE;
    }
    browser.input.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = browser.input.find('\n')) != std::string::npos) {
        std::string line = browser.input.substr(0, end);
        browser.input.erase(0, end + 1);
        open_window(browser, line);
    }
    // One request line is an address and a title; more than this unanswered is not the agent.
    if (browser.input.size() > 64 * 1024) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // The agent's threads block its quit signals, and a blocked mask survives exec: without
    // this the signals below would never arrive.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The windows never outlive the agent, even when it is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) {
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    prepare_web_environment();
    if (!gtk_init_check(&argc, &argv)) {
        return 1;
    }
    Browser browser;
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                  on_request, &browser);
    gtk_main();
    return 0;
}
