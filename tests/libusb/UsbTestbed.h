// A umockdev testbed with a small USB tree: root hub usb1, a hub on port 4 (1-4), the emulated
// board behind it on port 2 (1-4.2), and a device on port 3 (1-3) that has bulk 0x01 and 0x81
// but 0x82 as an interrupt endpoint, so it is no board; optionally a second board on port 1
// (1-1). libusb started after this sees them.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/libusb/UsbfsDevice.h"

namespace fx2::testing {

struct BoardIdentity {
    std::uint16_t vendorId = 0x1209;
    std::uint16_t productId = 0xF2F2;
    std::string product = "Emulated FX2 board";
    std::string serial = "A1B2C3";  // empty: the board has no serial-number string
    std::string speed = "480";       // Mbit/s, as sysfs gives the negotiated speed
};

class UsbTestbed {
public:
    static constexpr const char* kBoardNode = "/dev/bus/usb/001/003";
    static constexpr const char* kBoardLocation = "1-4.2";
    static constexpr std::uint8_t kBoardAltSetting = 1;

    // `second`: another board, on port 1 of the root hub (1-1, /dev/bus/usb/001/005).
    explicit UsbTestbed(const BoardIdentity& identity = {},
                        const std::optional<BoardIdentity>& second = std::nullopt);
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    UsbfsDevice& Board() { return *m_board; }
    // Unplugs the board: its URBs end as on a disconnect, udev announces the removal and the
    // device leaves sysfs and /dev.
    void UnplugBoard();
    // Plugs a board into the place the unplugged one left (1-4.2), as a new attach: the next
    // device address, its own node; udev announces it. Board() is this board from then on;
    // `prepare` scripts it before anyone can see it.
    void PlugBoard(const BoardIdentity& identity,
                   const std::function<void(UsbfsDevice&)>& prepare = {});
    // The board's device node inside the testbed (to change its permissions).
    std::string BoardNodeFile() const;
    // Binds the kernel driver `name` to the board's interface in sysfs and makes the kernel
    // refuse claims, as it does while the interface is bound ("usbfs": claimed by a program).
    void BindInterfaceDriver(const std::string& name);

private:
    void Add(const std::string& description);
    void AddInterface();

    UMockdevTestbed* m_testbed;
    std::unique_ptr<UsbfsDevice> m_board;
    std::unique_ptr<UsbfsDevice> m_secondBoard;
    std::vector<std::unique_ptr<UsbfsDevice>> m_unplugged;  // their handlers stay attached
    int m_nextDevnum = 6;
    std::string m_boardSysPath;
    std::string m_interfaceSysPath;
};

}  // namespace fx2::testing
