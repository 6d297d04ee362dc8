#pragma once

// A program the tests start and stop themselves, its output on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace barwise::testing {

// How long a test waits for a child's answer (a line, its exit): a child that
// works answers in milliseconds, so one that does not has failed the test
// after a few seconds, rather than after minutes of waiting.
inline constexpr int kAnswerSeconds = 5;

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline seconds_from_now(int seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// How a child is started besides its arguments.
struct ChildOptions {
    std::vector<std::string> extra_env;  // "NAME=value", added to this process's environment
    bool input = false;                  // its standard input on a pipe the test writes to
    std::string error_file;              // its standard error into this file
};

// A child process with its standard output on a pipe.
class Child {
public:
    // `extra_env` entries ("NAME=value") are added to this process's environment.
    explicit Child(std::vector<std::string> args, std::vector<std::string> extra_env = {})
        : Child(std::move(args), ChildOptions{std::move(extra_env), false, ""}) {}

    Child(std::vector<std::string> args, ChildOptions options) {
        auto& extra_env = options.extra_env;
        int fds[2];
        if (pipe(fds) != 0) return;
        int in[2] = {-1, -1};
        if (options.input && pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (options.input) {
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        if (!options.error_file.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : extra_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (options.input) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~Child() {
        close_input();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Writes to its standard input (started with input); false when it cannot.
    bool write_input(const std::string& text) {
        static const bool quiet = (::signal(SIGPIPE, SIG_IGN), true);  // a child that is gone fails the write instead
        (void)quiet;
        std::size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return in_ >= 0;
    }
    // Sends it a signal.
    void send_signal(int number) {
        if (pid_ > 0) kill(pid_, number);
    }

    // Ends its standard input.
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    bool started() const { return pid_ > 0; }

    // The first line of its output (the next one, after others were read), waiting at most `seconds`.
    std::string first_line(int seconds) { return line_before(seconds_from_now(seconds)); }
    // The same, waiting at most until `deadline`; what it had of the line by then.
    std::string line_before(Deadline deadline) {
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    // All its output until it closes it, waiting at most `seconds`.
    std::string all_output(int seconds) {
        std::string text;
        const Deadline deadline = seconds_from_now(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Its exit status, waiting at most `seconds`; -1 when it is still running.
    int exit_status(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

}  // namespace barwise::testing
