// Names of the Win32 errors an open or a transfer of a board can end with.
#include <string>

#include "boards/BoardSource.h"

namespace fx2::boards {

// Searches the table from the top and falls back to the decimal number, so an unlisted code such
// as 9999 still gives a usable text, "error 9999".
std::string Win32ErrorName(DWORD dwError) {
    struct Name {
        DWORD code;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {ERROR_SUCCESS, "ERROR_SUCCESS"},
        {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION"},
        {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
        {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
        {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
        {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
        {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
        {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
        {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION"},
        {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED"},
        {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST"},
        {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
        {ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT"},
        {ERROR_BUSY, "ERROR_BUSY"},
        {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
        {ERROR_IO_DEVICE, "ERROR_IO_DEVICE"},
        {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED"},
        {ERROR_DEVICE_REMOVED, "ERROR_DEVICE_REMOVED"},
    };
    for (const Name& entry : kNames) {
        if (entry.code == dwError) {
            return entry.name;
        }
    }
    return "error " + std::to_string(dwError);
}

// udev compares attribute values as text, and sysfs shows USB ids as four lower-case hex digits,
// so the ids must be written in just that form for the rule to match.
std::string UdevRuleLine(std::uint16_t vendorId, std::uint16_t productId) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex4 = [](std::uint16_t id) {
        std::string text(4, '0');
        // Fills the digits from the right, one nibble a round: 0x1209 writes '9', '0', '2', '1'
        // into places 3 down to 0. Small ids keep their leading zeros, so 0x00f2 becomes "00f2".
        for (int i = 3; i >= 0; --i, id = static_cast<std::uint16_t>(id >> 4)) {
            text[static_cast<std::size_t>(i)] = kHex[id & 0xF];
        }
        return text;
    };
    // The DEVTYPE match limits the rule to the device itself, not its interfaces; the uaccess tag
    // is what grants the seat's user access.
    return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + hex4(vendorId) +
           "\", ATTR{idProduct}==\"" + hex4(productId) + "\", TAG+=\"uaccess\"";
}

// The order matters: the trigger replays device events, which must meet the reloaded rules.
std::vector<std::string> UdevReloadCommands() {
    return {"sudo udevadm control --reload-rules", "sudo udevadm trigger"};
}

}  // namespace fx2::boards
