// Runs fx2test-cli as a child process, as a script would, and keeps what it wrote and its exit
// status.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fx2::testing {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;

    // Every line of stdout parsed as JSON (a line that is not JSON fails the parse).
    std::vector<nlohmann::json> JsonLines() const {
        std::vector<nlohmann::json> lines;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs `program` with `args`. With `unprivileged`, the program meets file permissions as a user
// without special rights would: the capabilities that let root ignore them are dropped from its
// bounding set, so that they do not come back at exec.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                         bool unprivileged = false) {
    char outPath[] = "/tmp/fx2cli-out-XXXXXX";
    char errPath[] = "/tmp/fx2cli-err-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    CliRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (unprivileged) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
                    _exit(126);
                }
            }
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    close(outFd);
    close(errFd);
    run.out = ReadWhole(outPath);
    run.err = ReadWhole(errPath);
    unlink(outPath);
    unlink(errPath);
    return run;
}

}  // namespace fx2::testing
