// What the last open of each board found, kept by interface path: why an open failed travels
// from the driver that made it to whoever explains it, on any thread and at any later time.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "userdriver/UsbTransport.h"

namespace fx2::driver {

class OpenFailureLog {
public:
    // Keeps `failure` as the last open of the board at `path` (error None: it opened).
    void Record(const std::string& path, UsbOpenFailure failure);
    // The last open of the board at `path`; error None when it opened or was never opened.
    UsbOpenFailure Last(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, UsbOpenFailure> m_last;
};

}  // namespace fx2::driver
