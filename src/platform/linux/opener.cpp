#include "platform/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vantora::platform {

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return false;
    }
    // Everything the children touch is prepared before fork: after fork only async-signal-safe
    // calls are allowed in a multi-threaded process.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        return false;
    }
    // Double fork: the grandchild is adopted by init, so nobody has to reap it.
    pid_t child = fork();
    if (child < 0) {
        close(status_pipe[0]);
        close(status_pipe[1]);
        return false;
    }
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild != 0) {
            _exit(grandchild < 0 ? 1 : 0);
        }
        setsid();
        // The agent's threads keep SIGINT and SIGTERM blocked (its quit watcher takes them) and
        // an exec keeps both the mask and ignored signals: a program started here must be
        // stoppable like any other.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) {
            sigaction(signal, &fallback, nullptr);
        }
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
        }
        // Descriptors such as the single-instance lock must not live on in a browser started here.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execvp(args[0], args.data());
        int err = errno;
        (void)!write(status_pipe[1], &err, sizeof err);
        _exit(127);
    }
    close(status_pipe[1]);
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    int exec_errno = 0;
    ssize_t got;
    while ((got = read(status_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    close(status_pipe[0]);
    bool forked = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    return forked && got == 0;
}

void open_with_default_app(const std::string& target) {
    // A relative path that starts with "-" would read as an option.
    std::string arg = target.starts_with('-') ? "./" + target : target;
    spawn_detached({"xdg-open", arg});
}

}  // namespace vantora::platform
