#include "board/Descriptors.h"

#include <algorithm>
#include <initializer_list>

#include "protocol/fx2_board_protocol.h"

namespace fx2::board {
namespace {

constexpr std::uint8_t Lo(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
constexpr std::uint8_t Hi(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

constexpr std::uint16_t kUsb2 = 0x0200;
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kManufacturerString = 1;
constexpr std::uint8_t kProductString = 2;
constexpr std::uint8_t kSerialString = 3;
constexpr std::uint16_t kUsEnglish = 0x0409;

void Append(DescriptorBytes& to, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        to.push_back(byte);
    }
}

void Endpoint(DescriptorBytes& to, std::uint8_t address) {
    Append(to, {7, 5, address, kBulk, Lo(FX2_BULK_PACKET_SIZE), Hi(FX2_BULK_PACKET_SIZE), 0});
}

}  // namespace

DescriptorBytes DeviceDescriptor(const BoardIdentity& identity) {
    return {18, static_cast<std::uint8_t>(DescriptorType::Device), Lo(kUsb2), Hi(kUsb2),
            0, 0, 0, kControlPacketSize,
            Lo(identity.vendorId), Hi(identity.vendorId), Lo(identity.productId), Hi(identity.productId),
            Lo(kDeviceRelease), Hi(kDeviceRelease),
            kManufacturerString, kProductString,
            identity.serial.empty() ? std::uint8_t{0} : kSerialString, 1};
}

DescriptorBytes ConfigurationDescriptor() {
    DescriptorBytes body = {9, 4, kInterfaceNumber, 0, 3, kVendorClass, 0, 0, 0};
    Endpoint(body, FX2_EP_SERIAL_OUT);
    Endpoint(body, FX2_EP_SERIAL_IN);
    Endpoint(body, FX2_EP_IMAGE_IN);
    const unsigned total = 9 + static_cast<unsigned>(body.size());
    // One interface, bus-powered, 100 mA.
    DescriptorBytes all = {9, static_cast<std::uint8_t>(DescriptorType::Configuration), Lo(total), Hi(total),
                           1, kConfigurationValue, 0, 0x80, 50};
    for (std::uint8_t byte : body) {
        all.push_back(byte);
    }
    return all;
}

DescriptorBytes DeviceQualifierDescriptor() {
    return {10, static_cast<std::uint8_t>(DescriptorType::DeviceQualifier), Lo(kUsb2), Hi(kUsb2), 0, 0, 0,
            kControlPacketSize, 1, 0};
}

std::optional<DescriptorBytes> StringDescriptor(const BoardIdentity& identity, std::uint8_t index) {
    const std::string* text = nullptr;
    switch (index) {
        case 0:
            return DescriptorBytes{4, static_cast<std::uint8_t>(DescriptorType::String), Lo(kUsEnglish),
                                   Hi(kUsEnglish)};
        case kManufacturerString: text = &identity.manufacturer; break;
        case kProductString: text = &identity.product; break;
        case kSerialString: text = identity.serial.empty() ? nullptr : &identity.serial; break;
        default: break;
    }
    if (text == nullptr) {
        return std::nullopt;
    }
    // UTF-16LE of ASCII text, at most 126 characters as the length byte allows.
    const std::size_t characters = std::min<std::size_t>(text->size(), 126);
    DescriptorBytes descriptor = {static_cast<std::uint8_t>(2 + 2 * characters),
                                  static_cast<std::uint8_t>(DescriptorType::String)};
    for (std::size_t i = 0; i < characters; ++i) {
        descriptor.push_back(static_cast<std::uint8_t>((*text)[i]) & 0x7F);
        descriptor.push_back(0);
    }
    return descriptor;
}

std::optional<DescriptorBytes> FindDescriptor(const BoardIdentity& identity, std::uint16_t wValue) {
    const std::uint8_t index = Lo(wValue);
    switch (static_cast<DescriptorType>(Hi(wValue))) {
        case DescriptorType::Device: return DeviceDescriptor(identity);
        case DescriptorType::Configuration:
            return index == 0 ? std::optional(ConfigurationDescriptor()) : std::nullopt;
        case DescriptorType::String: return StringDescriptor(identity, index);
        case DescriptorType::DeviceQualifier: return DeviceQualifierDescriptor();
    }
    return std::nullopt;
}

}  // namespace fx2::board
