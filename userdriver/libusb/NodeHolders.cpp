/*
 * Finds who has a device node open by comparing file identity, not path names. The node is looked
 * up once, then the descriptors of each process directory under the proc root are compared with it
 * until one matches. An error ends the walk it occurs in without being reported, so an empty list
 * can also mean that nothing could be read. Turning the list into text is a separate step that
 * touches no files.
 */
#include "userdriver/libusb/NodeHolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace fx2::driver {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) {
        return a.st_rdev == b.st_rdev;  // the same device, whichever node was opened
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole name must be a positive number that fits pid_t: "1234" gives 1234, while "self",
// "12ab" and "0" give nothing.
std::optional<pid_t> ProcessId(const std::string& name) {
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool HoldsFile(const std::filesystem::path& fdDir, const struct stat& target) {
    std::error_code error;
    // A directory that cannot be opened sets `error` before the first step, so the process counts
    // as not holding the file.
    for (std::filesystem::directory_iterator it(fdDir, error), end; !error && it != end;
         it.increment(error)) {
        struct stat opened {};
        // stat follows the descriptor's link to the open file itself; an entry that fails, such as
        // one closed meanwhile, is passed over.
        if (stat(it->path().c_str(), &opened) == 0 && SameFile(opened, target)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<NodeHolder> ProcessesHolding(const std::string& node, const std::string& procRoot) {
    std::vector<NodeHolder> holders;
    struct stat target {};
    if (stat(node.c_str(), &target) != 0) {
        return holders;
    }
    const pid_t self = getpid();
    std::error_code error;
    for (std::filesystem::directory_iterator it(procRoot, error), end; !error && it != end;
         it.increment(error)) {
        const std::optional<pid_t> pid = ProcessId(it->path().filename().string());
        if (!pid || *pid == self || !HoldsFile(it->path() / "fd", target)) {
            continue;
        }
        NodeHolder holder{*pid, {}};
        // If the name cannot be read, the command stays empty and the holder is still listed;
        // DescribeHolders then leaves out the parentheses.
        std::ifstream comm(it->path() / "comm");
        std::getline(comm, holder.command);
        holders.push_back(std::move(holder));
    }
    std::sort(holders.begin(), holders.end(),
              [](const NodeHolder& a, const NodeHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string DescribeHolders(const std::vector<NodeHolder>& holders) {
    std::string text;
    for (const NodeHolder& holder : holders) {
        if (!text.empty()) {
            text += ", ";
        }
        text += "process " + std::to_string(holder.pid);
        if (!holder.command.empty()) {
            text += " (" + holder.command + ")";
        }
    }
    return text;
}

}  // namespace fx2::driver
