// Linux: stop signals are blocked in every thread and read by one watcher thread from a
// signalfd; files are fsync'ed, renamed, and their directory fsync'ed.
#include "cli/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "cli/ExitCodes.h"

namespace fx2::cli {
namespace {

// Blocking, the signalfd and the unblocking share this one set. A signal read from the signalfd
// but not blocked would still take its default action.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// Gives "." for "report.xml", "/" for "/report.xml" and "out" for "out/report.xml".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Call this before any thread is started: new threads inherit the signal mask, and one begun
// earlier could still be ended by a stop signal.
bool PrepareProcess(std::string& error) {
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A write to a pipe whose reader has gone then fails with EPIPE instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1) {
        error = "standard output is closed: the results would be lost";
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        error = "standard output is open for reading only: the results would be lost";
        return false;
    }
    return true;
}

// Kept on the heap, so the pointer the watcher thread holds stays the same for the life of the
// SignalWatch.
struct SignalWatch::State {
    int signalFd = -1;
    int stopFd = -1;
    std::thread watcher;
};

SignalWatch::SignalWatch(Interruption& interruption) : m_state(std::make_unique<State>()) {
    const sigset_t stop = StopSignals();
    m_state->signalFd = signalfd(-1, &stop, SFD_CLOEXEC);
    m_state->stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_state->signalFd < 0 || m_state->stopFd < 0) {
        // Without the watcher the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        return;
    }
    // The thread keeps a reference to the interruption, which must therefore outlive this object.
    m_state->watcher = std::thread([state = m_state.get(), &interruption] {
        pollfd fds[2] = {{state->signalFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Tested before the signal, so a signal that arrives together with the request to stop
            // is not passed on.
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) != 0 &&
                read(state->signalFd, &info, sizeof(info)) == sizeof(info)) {
                // The loop goes on after a signal, so a second one reaches the interruption too.
                interruption.Signal(info.ssi_signo == SIGTERM ? kExitTerminated : kExitInterrupted);
            }
        }
    });
}

SignalWatch::~SignalWatch() {
    if (m_state->watcher.joinable()) {
        // An eventfd takes exactly eight bytes; this write makes the poll return and the watcher
        // leave its loop. The thread is not joinable when the constructor gave up early.
        const std::uint64_t one = 1;
        if (write(m_state->stopFd, &one, sizeof(one)) == sizeof(one)) {
            m_state->watcher.join();
        } else {
            m_state->watcher.detach();
        }
    }
    for (int fd : {m_state->signalFd, m_state->stopFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::FILE* CreateFileBeside(const std::string& path, std::string& tempPath, std::string& error) {
    // The temporary file is in the target's own directory because rename cannot cross file
    // systems. mkostemp replaces the six X characters in place, so name holds the real path
    // afterwards.
    std::string name = path + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside '" + path + "': " + SystemError(errno);
        return nullptr;
    }
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the file gets mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as any file the user makes; mkstemp gives 0600
    // On success the stream owns the descriptor, and closing the stream closes both. On failure
    // the descriptor and the file are still ours to clean up.
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        error = "cannot write '" + name + "': " + SystemError(errno);
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    tempPath = name;
    return file;
}

bool CommitFile(std::FILE* file, const std::string& tempPath, const std::string& path,
                std::string& error) {
    errno = 0;
    // Data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file. fflush moves the C library's buffer to the kernel, and fsync moves it to
    // the disk.
    const bool bFlushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    int failure = errno;
    const bool bSynced = bFlushed && fsync(fileno(file)) == 0;
    failure = bSynced ? 0 : (failure != 0 ? failure : errno);
    // Closes the stream on success and failure alike, so the caller must not use it again.
    const bool bClosed = std::fclose(file) == 0;
    if (!bSynced || !bClosed) {
        error = "cannot write '" + path + "': " + SystemError(failure != 0 ? failure : errno);
        unlink(tempPath.c_str());
        return false;
    }
    // Replaces an existing file in one step: a reader finds the old report or the whole new one.
    if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = "cannot put the report in place as '" + path + "': " + SystemError(errno);
        unlink(tempPath.c_str());
        return false;
    }
    // The rename itself is on the disk once the directory is.
    const int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here is not reported, as the new file is already in place under its name.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

DurableLog::~DurableLog() {
    if (m_handle >= 0) {
        close(static_cast<int>(m_handle));
    }
}

bool DurableLog::Open(const std::string& path, std::string& error) {
    // O_APPEND puts each write at the current end of the file, so earlier records are kept.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot open '" + path + "' for appending: " + SystemError(errno);
        return false;
    }
    m_path = path;
    m_handle = fd;
    return true;
}

// Returns true once the text is written and synced. After a failure part of the text may already
// be in the file.
bool DurableLog::Append(const std::string& text, std::string& error) {
    const int fd = static_cast<int>(m_handle);
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked: if 100 of 250 are taken, the next pass sends the
        // remaining 150.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno, so it is reported as EIO; going on could loop forever.
        if (n <= 0) {
            error = "cannot write '" + m_path + "': " + SystemError(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {  // character devices cannot sync
        error = "cannot write '" + m_path + "' to the disk: " + SystemError(errno);
        return false;
    }
    return true;
}

std::string HostName() {
    char name[256] = {};
    // The last byte is held back and the buffer starts as zeros, so the name ends in a null even
    // if it was cut short.
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "station";
    }
    return name;
}

}  // namespace fx2::cli
