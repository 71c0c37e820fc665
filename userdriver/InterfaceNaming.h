// How a USB board appears to discovery: the instance id in its interface path, and the path.
#pragma once

#include <string>
#include <string_view>

#include "userdriver/UsbTransport.h"

namespace fx2::driver {

// Windows accepts an instance id only if it is non-empty and every character is printable ASCII
// (0x21..0x7E) other than '#', '\' and ','.
bool IsAcceptableInstanceId(std::string_view text);

// The board's serial string when it is an acceptable instance id, else its bus location.
std::string InstanceIdFor(const UsbBoardInfo& info);

// Whether bus location `a` ("1-4.2": bus, then the port at each hub) comes before `b`: component
// by component, numbers as numbers (1-2 before 1-10), a hub's own place before the places behind
// it (1-4 before 1-4.1). A component that is no number (or none known) sorts as text, after the
// numbers.
bool BusLocationBefore(std::string_view a, std::string_view b);

// \\?\usb#vid_vvvv&pid_pppp#INSTANCE#{interface class}: the instance id sits between the second
// and the last '#', where the program's path parsing looks for the serial number.
std::string InterfacePathFor(const UsbBoardInfo& info);

}  // namespace fx2::driver
