// What the served board tells the host about itself: its device, configuration and string
// descriptors. A high-speed device with one configuration holding one vendor-class interface
// whose only setting has the three bulk endpoints of the board's protocol (serial out, serial
// in, image in), naming three strings (manufacturer, product and serial number) that the board
// model serves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fx2::board {

// Test ids, the same the project's emulated boards use; a real board's ids are given on the
// command line.
inline constexpr std::uint16_t kTestVendorId = 0x1209;
inline constexpr std::uint16_t kTestProductId = 0xF2F2;

struct BoardIdentity {
    std::uint16_t vendorId = kTestVendorId;
    std::uint16_t productId = kTestProductId;
    std::string manufacturer = "fx2test";
    std::string product = "FX2 test board (redirected)";
    std::string serial = "REDIR0001";  // empty: the board has no serial-number string
};

using DescriptorBytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kInterfaceNumber = 0;
inline constexpr std::uint8_t kControlPacketSize = 64;

// Standard descriptor types the board answers GET_DESCRIPTOR for.
enum class DescriptorType : std::uint8_t {
    Device = 1,
    Configuration = 2,
    String = 3,
    DeviceQualifier = 6,
};

DescriptorBytes DeviceDescriptor(const BoardIdentity& identity);
// The configuration descriptor with its interface and endpoint descriptors.
DescriptorBytes ConfigurationDescriptor();
DescriptorBytes DeviceQualifierDescriptor();
// The descriptor a GET_DESCRIPTOR's wValue asks for (type in the high byte, index in the low),
// or nothing, which the board answers with a stall. String descriptors (0 the languages, then
// manufacturer, product and serial number) are the board model's, not here.
std::optional<DescriptorBytes> FindDescriptor(const BoardIdentity& identity, std::uint16_t wValue);

}  // namespace fx2::board
