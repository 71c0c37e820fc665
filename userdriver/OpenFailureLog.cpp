// The last open of each board, by interface path, under a lock: drivers record from the thread
// that opened, explanations read from any other.
#include "userdriver/OpenFailureLog.h"

namespace fx2::driver {

void OpenFailureLog::Record(const std::string& path, UsbOpenFailure failure) {
    std::lock_guard lock(m_mutex);
    if (failure.error == UsbOpenError::None) {
        m_last.erase(path);  // an open that worked leaves nothing to explain
        return;
    }
    m_last.insert_or_assign(path, std::move(failure));
}

UsbOpenFailure OpenFailureLog::Last(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_last.find(path);
    return found != m_last.end() ? found->second : UsbOpenFailure{};
}

}  // namespace fx2::driver
