#include "userdriver/libusb/LibusbBus.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>

#include "userdriver/InterfaceNaming.h"
#include "userdriver/libusb/LibusbErrors.h"
#include "userdriver/libusb/LibusbTransport.h"
#include "userdriver/libusb/StringDescriptor.h"
#include "protocol/fx2_board_protocol.h"

namespace fx2::driver {
namespace {

constexpr std::uint8_t kSerialOut = FX2_EP_SERIAL_OUT;
constexpr std::uint8_t kSerialIn = FX2_EP_SERIAL_IN;
constexpr std::uint8_t kImageIn = FX2_EP_IMAGE_IN;

// String descriptors are read once per board per attach, while listing boards; a board that
// does not answer costs one such wait, as the first unanswered request ends the reading.
constexpr unsigned kStringTimeoutMs = 300;
constexpr std::uint16_t kDefaultLanguage = 0x0409;

bool HasBulk(const libusb_interface_descriptor& alt, std::uint8_t address) {
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& endpoint = alt.endpoint[i];
        if (endpoint.bEndpointAddress == address &&
            (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
            return true;
        }
    }
    return false;
}

// One string descriptor as 8-bit text: characters outside printable ASCII become '?'.
// Empty when the board has no such string or does not answer in time; `silent` is set when it
// did not answer, and then no request is sent at all.
std::string ReadString(libusb_device_handle* handle, std::uint8_t index, std::uint16_t language,
                       bool& silent) {
    if (index == 0 || silent) {
        return {};
    }
    std::array<unsigned char, 255> buffer{};
    const int length = libusb_control_transfer(
        handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), language, buffer.data(),
        static_cast<std::uint16_t>(buffer.size()), kStringTimeoutMs);
    silent = length == LIBUSB_ERROR_TIMEOUT;
    if (length < 0) {
        return {};
    }
    return DecodeStringDescriptor(std::span(buffer.data(), static_cast<std::size_t>(length)));
}

std::uint16_t FirstLanguage(libusb_device_handle* handle, bool& silent) {
    std::array<unsigned char, 255> buffer{};
    const int length = libusb_control_transfer(
        handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8), 0, buffer.data(),
        static_cast<std::uint16_t>(buffer.size()), kStringTimeoutMs);
    silent = length == LIBUSB_ERROR_TIMEOUT;
    if (length < 0) {
        return kDefaultLanguage;
    }
    return DecodeFirstLanguage(std::span(buffer.data(), static_cast<std::size_t>(length)))
        .value_or(kDefaultLanguage);
}

// One of the board's strings as the kernel shows it to every user in sysfs
// (/sys/bus/usb/devices/<bus location>/<name>); empty when the board has none.
std::string SysfsString(const std::string& busLocation, const char* name) {
    std::ifstream file("/sys/bus/usb/devices/" + busLocation + "/" + name);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return DecodeSysfsString(text);
}

std::string BusLocation(libusb_device* device) {
    std::string location = std::to_string(libusb_get_bus_number(device));
    std::array<std::uint8_t, 8> ports{};
    const int count = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    for (int i = 0; i < count; ++i) {
        location += (i == 0 ? '-' : '.');
        location += std::to_string(ports[i]);
    }
    return location;
}

}  // namespace

std::optional<BoardInterface> FindBoardInterface(const libusb_config_descriptor& config) {
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            if (HasBulk(alt, kSerialOut) && HasBulk(alt, kSerialIn) && HasBulk(alt, kImageIn)) {
                return BoardInterface{alt.bInterfaceNumber, alt.bAlternateSetting};
            }
        }
    }
    return std::nullopt;
}

LibusbBoard::LibusbBoard(std::shared_ptr<LibusbContext> context, libusb_device* device,
                         BoardInterface where)
    : m_context(std::move(context)), m_device(libusb_ref_device(device)), m_where(where) {
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(m_device, &descriptor);
    m_info.vendorId = descriptor.idVendor;
    m_info.productId = descriptor.idProduct;
    m_info.busLocation = BusLocation(m_device);

    // The strings are read from the board itself, which needs the device opened. A board this
    // user may not open is named all the same by the copies the kernel read at enumeration and
    // shows to everyone in sysfs, so that it can be chosen by its serial number and its failed
    // open explained.
    if (descriptor.iSerialNumber == 0 && descriptor.iProduct == 0) {
        return;
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(m_device, &handle) == LIBUSB_SUCCESS) {
        bool silent = false;
        const std::uint16_t language = FirstLanguage(handle, silent);
        m_info.serial = ReadString(handle, descriptor.iSerialNumber, language, silent);
        m_info.product = ReadString(handle, descriptor.iProduct, language, silent);
        libusb_close(handle);
        return;
    }
    if (descriptor.iSerialNumber != 0) {
        m_info.serial = SysfsString(m_info.busLocation, "serial");
    }
    if (descriptor.iProduct != 0) {
        m_info.product = SysfsString(m_info.busLocation, "product");
    }
}

LibusbBoard::~LibusbBoard() { libusb_unref_device(m_device); }

std::string LibusbBoard::NodePath() const { return DeviceNodePath(m_device); }

std::string LibusbBoard::Speed() const {
    switch (libusb_get_device_speed(m_device)) {
        case LIBUSB_SPEED_LOW:
            return "low";
        case LIBUSB_SPEED_FULL:
            return "full";
        case LIBUSB_SPEED_HIGH:
            return "high";
        case LIBUSB_SPEED_SUPER:
            return "super";
        case LIBUSB_SPEED_SUPER_PLUS:
            return "super+";
        default:
            return {};
    }
}

std::unique_ptr<UsbTransport> LibusbBoard::Open(UsbOpenFailure& failure) {
    auto handle = LibusbDeviceHandle::Open(m_context, m_device, m_where, failure);
    if (!handle) {
        return nullptr;
    }
    return std::make_unique<LibusbTransport>(std::move(handle));
}

std::shared_ptr<LibusbBus> LibusbBus::Create() {
    auto context = LibusbContext::Create();
    if (!context) {
        return nullptr;
    }
    return std::make_shared<LibusbBus>(std::move(context));
}

std::vector<std::shared_ptr<UsbBoard>> LibusbBus::Boards() {
    std::vector<std::shared_ptr<UsbBoard>> boards;
    std::map<std::string, std::shared_ptr<LibusbBoard>> present;
    std::lock_guard lock(m_mutex);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context->Get(), &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(list[i], &config) != LIBUSB_SUCCESS) {
            continue;  // unconfigured, or its descriptors cannot be read
        }
        const std::optional<BoardInterface> where = FindBoardInterface(*config);
        libusb_free_config_descriptor(config);
        if (!where) {
            continue;
        }
        // A board is read (opened, its strings fetched) once per attach: the same place on the
        // bus with the same address is the same attach; a replug gets a new address.
        const std::string attach =
            BusLocation(list[i]) + "@" + std::to_string(libusb_get_device_address(list[i]));
        std::shared_ptr<LibusbBoard> board;
        if (const auto known = m_attached.find(attach); known != m_attached.end()) {
            board = known->second;
        } else {
            board = std::make_shared<LibusbBoard>(m_context, list[i], *where);
        }
        present.emplace(attach, board);
        boards.push_back(std::move(board));
    }
    if (list != nullptr) {
        libusb_free_device_list(list, 1);
    }
    m_attached = std::move(present);  // boards that left are forgotten
    // In the order of their places on the bus, not the order the system happens to list them.
    std::stable_sort(boards.begin(), boards.end(), [](const auto& a, const auto& b) {
        return BusLocationBefore(a->Info().busLocation, b->Info().busLocation);
    });
    return boards;
}

}  // namespace fx2::driver
