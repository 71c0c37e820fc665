// A separate process that keeps a file open, standing for a program that holds a board's node:
// `sleep` started with the file on descriptor 3, ended when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

namespace fx2::testing {

class HolderProcess {
public:
    explicit HolderProcess(const std::string& file) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 3, file.c_str(), O_RDONLY, 0);
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {program, seconds, nullptr};
        char* envp[] = {nullptr};  // nothing preloaded: a plain program
        if (posix_spawn(&m_pid, program, &actions, nullptr, argv, envp) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HolderProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

}  // namespace fx2::testing
