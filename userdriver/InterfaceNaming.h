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

// \\?\usb#vid_vvvv&pid_pppp#INSTANCE#{interface class}: the instance id sits between the second
// and the last '#', where the program's path parsing looks for the serial number.
std::string InterfacePathFor(const UsbBoardInfo& info);

}  // namespace fx2::driver
