// Real boards through libusb-1.0. A device is a board when an interface of its active
// configuration (in any alternate setting) has bulk OUT 0x01, bulk IN 0x81 and bulk IN 0x82:
// no list of vendor or product ids is kept anywhere.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

#include "userdriver/UsbTransport.h"
#include "userdriver/libusb/LibusbContext.h"
#include "userdriver/libusb/LibusbDeviceHandle.h"

namespace fx2::driver {

// The interface and alternate setting that carry the three endpoints, if any does.
std::optional<BoardInterface> FindBoardInterface(const libusb_config_descriptor& config);

class LibusbBoard final : public UsbBoard {
public:
    // Reads the board's description; `device` is referenced for the board's lifetime.
    LibusbBoard(std::shared_ptr<LibusbContext> context, libusb_device* device,
                BoardInterface where);
    ~LibusbBoard() override;
    LibusbBoard(const LibusbBoard&) = delete;
    LibusbBoard& operator=(const LibusbBoard&) = delete;

    UsbBoardInfo Info() const override { return m_info; }
    std::string NodePath() const override;
    std::string Speed() const override;
    libusb_device* Device() const { return m_device; }
    std::unique_ptr<UsbTransport> Open(UsbOpenFailure& failure) override;

private:
    std::shared_ptr<LibusbContext> m_context;
    libusb_device* m_device;
    BoardInterface m_where;
    UsbBoardInfo m_info;
};

class LibusbBus final : public UsbBus {
public:
    // A bus with its own libusb context; null when libusb cannot start.
    static std::shared_ptr<LibusbBus> Create();
    explicit LibusbBus(std::shared_ptr<LibusbContext> context) : m_context(std::move(context)) {}

    // Reads the system's device list afresh; a board seen before in the same attach keeps the
    // description read then.
    std::vector<std::shared_ptr<UsbBoard>> Boards() override;

    const std::shared_ptr<LibusbContext>& Context() const { return m_context; }

private:
    std::shared_ptr<LibusbContext> m_context;
    std::mutex m_mutex;
    // The boards of the last listing, by attach (bus location and device address).
    std::map<std::string, std::shared_ptr<LibusbBoard>> m_attached;
};

}  // namespace fx2::driver
