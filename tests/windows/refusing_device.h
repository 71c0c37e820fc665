// Makes an interface path open something that is not a device: a symbolic link in the object
// namespace from the path to a named pipe this object serves. Every device-control request on
// the opened handle is then refused at once (FALSE with ERROR_NOT_SUPPORTED): the request never
// becomes pending and its event is never signalled.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace fx2test {

class RefusingDevice {
public:
    // Each opening of the path takes one pipe instance: nOpenings is how often it can be opened.
    explicit RefusingDevice(const std::string& interfacePath, int nOpenings = 8);
    ~RefusingDevice();
    RefusingDevice(const RefusingDevice&) = delete;
    RefusingDevice& operator=(const RefusingDevice&) = delete;

    bool Ok() const { return m_hLink != nullptr && !m_pipes.empty(); }
    const std::string& Error() const { return m_error; }

private:
    std::vector<HANDLE> m_pipes;  // server ends, one per opening
    HANDLE m_hLink = nullptr;  // the link lives as long as this handle
    std::string m_error;
};

}  // namespace fx2test
