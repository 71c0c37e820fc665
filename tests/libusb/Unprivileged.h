// Runs a piece of a test the way a user without special rights would meet file permissions:
// on its own thread, without the capabilities that let root ignore them. Capabilities belong
// to a thread on Linux, so the rest of the process keeps its own.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace fx2::testing {

inline bool DropFileOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs `work` on a thread that honours file permissions; false if that could not be arranged.
template <typename Work>
bool RunUnprivileged(Work work) {
    bool dropped = false;
    std::thread([&] {
        dropped = DropFileOverrides();
        if (dropped) {
            work();
        }
    }).join();
    return dropped;
}

}  // namespace fx2::testing
