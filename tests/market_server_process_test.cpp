// The reference market-summary server as its own program: started by the test
// on an ephemeral loopback port, asked once, and stopped again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/http_client.h"

extern char** environ;

namespace barwise {
namespace {

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }

    // The first line of its output, waiting at most `seconds`.
    std::string first_line(int seconds) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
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
    int out_ = -1;
};

TEST(MarketServerProgram, AnswersOnTheLoopbackPortItPrints) {
    Child server({BARWISE_MARKET_SERVER, "--port", "0", "--session", "s-1", "--lf"});
    ASSERT_TRUE(server.started());
    const std::string line = server.first_line(10);
    ASSERT_EQ(line.rfind("listening on port ", 0), 0u) << line;
    const int port = std::stoi(line.substr(18));

    HttpClient client;
    ASSERT_TRUE(client.start("127.0.0.1", port,
                             "/vemrasa/servlet?RT=VEMRA&ver=2&sid=s-1&interval=H1&offerID=1&timeFrom=202401010000"
                             "&timeTo=202401010100",
                             false));
    ASSERT_TRUE(client.successful()) << client.error();
    const std::string& body = client.body();
    EXPECT_EQ(body.find("\r"), std::string::npos);
    const auto rows_at = body.find("<body>\n");
    ASSERT_NE(rows_at, std::string::npos);
    // Two rows of 34 fields for 00:00 and 01:00.
    const std::string first = body.substr(rows_at + 7, body.find('\n', rows_at + 7) - rows_at - 7);
    EXPECT_EQ(std::count(first.begin(), first.end(), ';'), 33) << first;
    EXPECT_EQ(first.rfind("R100202401010000", 0), 0u) << first;
    EXPECT_NE(body.find("R100202401010100"), std::string::npos);
    EXPECT_NE(body.find("</body>"), std::string::npos);
}

TEST(MarketServerProgram, RefusesAnAddressThatIsNotLoopbackAndAStartWithoutSessions) {
    Child outside({BARWISE_MARKET_SERVER, "--host", "192.0.2.1", "--port", "0", "--session", "s-1"});
    ASSERT_TRUE(outside.started());
    EXPECT_EQ(outside.exit_status(10), 1);
    Child nobody({BARWISE_MARKET_SERVER, "--port", "0"});
    ASSERT_TRUE(nobody.started());
    EXPECT_EQ(nobody.exit_status(10), 2);
}

}  // namespace
}  // namespace barwise
