// Runs fx2test-cli as a child process, as a script would, and keeps what it wrote and its exit
// status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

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

// A scratch directory for a station's log and JUnit report, removed with everything in it when
// the test ends, however it ends.
class StationFiles {
public:
    StationFiles() {
        char name[] = "/tmp/fx2station-XXXXXX";
        if (const char* dir = mkdtemp(name)) {
            m_dir = dir;
        }
    }
    ~StationFiles() {
        if (!m_dir.empty()) {
            std::filesystem::remove_all(m_dir);
        }
    }
    StationFiles(const StationFiles&) = delete;
    StationFiles& operator=(const StationFiles&) = delete;

    bool Made() const { return !m_dir.empty(); }
    std::string Log() const { return (m_dir / "station.log").string(); }
    std::string JUnit() const { return (m_dir / "junit.xml").string(); }
    // The log's records, one JSON object a line (a line that is not JSON fails the parse).
    std::vector<nlohmann::json> LogRecords() const {
        std::vector<nlohmann::json> records;
        std::istringstream lines(ReadWhole(Log()));
        for (std::string line; std::getline(lines, line);) {
            records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }

private:
    std::filesystem::path m_dir;
};

// Where the child's standard output goes.
enum class Stdout {
    File,    // a file read back into CliRun::out
    Full,    // /dev/full: every write fails with ENOSPC
    Closed,  // no descriptor 1 at all
    Broken,  // a pipe whose reading end is closed: writes fail with EPIPE
};

struct ChildSetup {
    bool unprivileged = false;  // see RunProgram
    Stdout out = Stdout::File;
    bool paced = false;  // the simulated board at USB 2.0 speed even under the tests' setting
};

// fx2test-cli as a running child process: started, signalled, waited for.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const ChildSetup& setup = {}) {
        const int outFd = mkstemp(m_outPath);
        const int errFd = mkstemp(m_errPath);
        int pipeFds[2] = {-1, -1};
        if (setup.out == Stdout::Broken && pipe(pipeFds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            switch (setup.out) {
                case Stdout::File:
                    dup2(outFd, STDOUT_FILENO);
                    break;
                case Stdout::Full:
                    dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
                    break;
                case Stdout::Closed:
                    close(STDOUT_FILENO);
                    break;
                case Stdout::Broken:
                    close(pipeFds[0]);
                    dup2(pipeFds[1], STDOUT_FILENO);
                    break;
            }
            dup2(errFd, STDERR_FILENO);
            if (setup.paced) {
                unsetenv("FX2TEST_SIM_UNPACED");
            }
            if (setup.unprivileged) {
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
        for (int fd : {outFd, errFd, pipeFds[0], pipeFds[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        unlink(m_outPath);
        unlink(m_errPath);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal) const { kill(m_pid, signal); }
    // What the child has written to stdout so far.
    std::string OutSoFar() const { return ReadWhole(m_outPath); }
    // Waits up to `limit` for `text` on the child's stderr; false if it never came.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds limit) const {
        return WaitUntil([&] { return ReadWhole(m_errPath).find(text) != std::string::npos; }, limit,
                         std::chrono::milliseconds(10));
    }

    // Waits for the child's end; exitCode stays -1 unless it exited by itself.
    CliRun Wait() {
        CliRun run;
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
        }
        m_pid = -1;
        run.out = ReadWhole(m_outPath);
        run.err = ReadWhole(m_errPath);
        return run;
    }

private:
    char m_outPath[32] = "/tmp/fx2cli-out-XXXXXX";
    char m_errPath[32] = "/tmp/fx2cli-err-XXXXXX";
    pid_t m_pid = -1;
};

// Runs `program` with `args`. With `unprivileged`, the program meets file permissions as a user
// without special rights would: the capabilities that let root ignore them are dropped from its
// bounding set, so that they do not come back at exec.
inline CliRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                         bool unprivileged = false) {
    ChildSetup setup;
    setup.unprivileged = unprivileged;
    return Child(program, args, setup).Wait();
}

}  // namespace fx2::testing
