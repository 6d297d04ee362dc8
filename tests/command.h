#pragma once

// The barwise command run as a process, its output and status read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace barwise::testing {

struct Result {
    int status = -1;
    std::string out, err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Named per process: suites run in parallel share the temporary folder.
inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "barwise_cli_" + std::to_string(getpid()) + "_" + name;
}

inline std::string write_temp(const std::string& name, const std::string& content) {
    std::string path = temp_path(name);
    std::ofstream(path) << content;
    return path;
}

inline std::string shell_quoted(const std::string& arg) {
    std::string out = "'";
    for (char ch : arg) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// A bound for a run of the command that ends by itself within a second (a
// feed read from a file, a refusal): one still going after it has hung.
inline constexpr int kRunSeconds = 10;

// Runs the command with the arguments; environment is a prefix such as
// "NAME=value". With `seconds`, a run still going after that long is stopped
// (status 124, or 137 when it had to be killed), so that a command that hangs
// fails its test then rather than holding up the suite.
inline Result barwise(const std::vector<std::string>& args, const std::string& environment = "", int seconds = 0) {
    static int runs = 0;
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(++runs);
    const std::string out = temp_path(tag + ".out"), err = temp_path(tag + ".err");
    std::string command = environment;
    if (seconds > 0) command.append(" timeout --kill-after=2 ").append(std::to_string(seconds));
    command.append(" ").append(shell_quoted(BARWISE_CLI));
    for (const auto& a : args) command.append(" ").append(shell_quoted(a));
    command.append(" >").append(shell_quoted(out)).append(" 2>").append(shell_quoted(err));
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace barwise::testing
