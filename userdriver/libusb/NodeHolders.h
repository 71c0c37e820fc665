// Which programs hold a device node open: the processes with a file descriptor on it, found as
// fuser finds them, so that a board claimed elsewhere can be named by who has it.
#pragma once

#include <string>
#include <vector>

#include "userdriver/UsbTransport.h"

namespace fx2::driver {

// NodeHolder, one such process, is in userdriver/UsbTransport.h: an open's failure record
// carries them.

// The processes other than this one with a descriptor open on the file `node`, in process-id
// order: each descriptor under <procRoot>/<pid>/fd that is the same file (for device nodes, the
// same device). Processes whose descriptors this user may not see are left out.
std::vector<NodeHolder> ProcessesHolding(const std::string& node, const std::string& procRoot = "/proc");

// "process 1234 (name), process 99 (other)".
std::string DescribeHolders(const std::vector<NodeHolder>& holders);

}  // namespace fx2::driver
