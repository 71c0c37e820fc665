// The served board's device, configuration and qualifier descriptors; its strings are the board
// model's.
#include "board/Descriptors.h"

#include <initializer_list>

#include "model/fx2_board_model.h"
#include "protocol/fx2_board_protocol.h"

namespace fx2::board {
namespace {

// Descriptors hold 16-bit values low byte first, so 0x0200 goes out as 00 02.
constexpr std::uint8_t Lo(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
constexpr std::uint8_t Hi(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

constexpr std::uint16_t kUsb2 = 0x0200;
constexpr std::uint16_t kDeviceRelease = 0x0100;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kManufacturerString = FX2_MODEL_STRING_MANUFACTURER;
constexpr std::uint8_t kProductString = FX2_MODEL_STRING_PRODUCT;
constexpr std::uint8_t kSerialString = FX2_MODEL_STRING_SERIAL;

void Append(DescriptorBytes& to, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        to.push_back(byte);
    }
}

void Endpoint(DescriptorBytes& to, std::uint8_t address) {
    // Seven bytes, type 5 (endpoint); the closing 0 is the polling interval.
    Append(to, {7, 5, address, kBulk, Lo(FX2_BULK_PACKET_SIZE), Hi(FX2_BULK_PACKET_SIZE), 0});
}

}  // namespace

DescriptorBytes DeviceDescriptor(const BoardIdentity& identity) {
    // The leading 18 has to equal the number of bytes listed. With an empty serial the string
    // index is 0, which in USB means there is no such string, so the host has none to ask for.
    return {18, static_cast<std::uint8_t>(DescriptorType::Device), Lo(kUsb2), Hi(kUsb2),
            0, 0, 0, kControlPacketSize,
            Lo(identity.vendorId), Hi(identity.vendorId), Lo(identity.productId), Hi(identity.productId),
            Lo(kDeviceRelease), Hi(kDeviceRelease),
            kManufacturerString, kProductString,
            identity.serial.empty() ? std::uint8_t{0} : kSerialString, 1};
}

DescriptorBytes ConfigurationDescriptor() {
    // An interface descriptor (type 4). Its fifth byte, 3, has to match the number of Endpoint
    // calls that follow.
    DescriptorBytes body = {9, 4, kInterfaceNumber, 0, 3, kVendorClass, 0, 0, 0};
    Endpoint(body, FX2_EP_SERIAL_OUT);
    Endpoint(body, FX2_EP_SERIAL_IN);
    Endpoint(body, FX2_EP_IMAGE_IN);
    // The total covers the configuration header too: 9 + 9 for the interface + 3 * 7 for the
    // endpoints = 39. The body is built first because the header carries this total.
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

std::optional<DescriptorBytes> FindDescriptor(const BoardIdentity& identity, std::uint16_t wValue) {
    // Strings are not here: the board model answers for them (Fx2ModelControl).
    const std::uint8_t index = Lo(wValue);
    switch (static_cast<DescriptorType>(Hi(wValue))) {
        case DescriptorType::Device: return DeviceDescriptor(identity);
        case DescriptorType::Configuration:
            // One configuration is declared, so index 1 and up get nothing.
            return index == 0 ? std::optional(ConfigurationDescriptor()) : std::nullopt;
        case DescriptorType::String: return std::nullopt;
        case DescriptorType::DeviceQualifier: return DeviceQualifierDescriptor();
    }
    // Reached by type bytes outside the enumeration, such as that of wValue 0x0F00.
    return std::nullopt;
}

}  // namespace fx2::board
