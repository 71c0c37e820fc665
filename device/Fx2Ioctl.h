// The driver interface of the board: its device interface class, the four control codes, the
// records handed to the driver, the endpoint addresses and the firmware's vendor requests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// Device interface class under which the driver registers every attached board.
inline constexpr GUID FX2_INTERFACE_GUID = {
    0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

// Control codes: device type FILE_DEVICE_UNKNOWN, any access.
inline constexpr DWORD CTL_EP0_TRANSFER = CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_SET_TRANSFER_SIZE = CTL_CODE(FILE_DEVICE_UNKNOWN, 14, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_ABORT_PIPE = CTL_CODE(FILE_DEVICE_UNKNOWN, 17, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_DATA_TRANSFER = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);

static_assert(CTL_EP0_TRANSFER == 0x220020);
static_assert(CTL_SET_TRANSFER_SIZE == 0x220038);
static_assert(CTL_ABORT_PIPE == 0x220044);
static_assert(CTL_DATA_TRANSFER == 0x22004B);

// Endpoints served by the firmware.
inline constexpr BYTE EP_SERIAL_OUT = 0x01;  // host to device: bytes for the serial port
inline constexpr BYTE EP_SERIAL_IN = 0x81;   // device to host: bytes from the serial port
inline constexpr BYTE EP_IMAGE_IN = 0x82;    // device to host: image stream

// Vendor requests answered by the firmware.
inline constexpr BYTE VR_IMAGE_REQUEST = 0xB2;  // wValue/wIndex: low/high 16 bits of the word count
inline constexpr BYTE VR_SET_BAUD = 0xB4;       // wValue: the serial rate's reload value

// bmRequestType bit fields (USB 2.0 setup packet).
inline constexpr BYTE USB_RECIPIENT_DEVICE = 0;
inline constexpr BYTE USB_TYPE_VENDOR = 2;
inline constexpr BYTE USB_DIR_HOST_TO_DEVICE = 0;
inline constexpr BYTE MakeRequestType(BYTE direction, BYTE type, BYTE recipient) {
    return static_cast<BYTE>((direction << 7) | (type << 5) | (recipient & 0x1F));
}
inline constexpr BYTE VENDOR_REQUEST_TYPE =
    MakeRequestType(USB_DIR_HOST_TO_DEVICE, USB_TYPE_VENDOR, USB_RECIPIENT_DEVICE);
static_assert(VENDOR_REQUEST_TYPE == 0x40);

// Timeout the driver allows a vendor request's control transfer, in milliseconds.
inline constexpr DWORD VENDOR_REQUEST_TIMEOUT = 1000;

static_assert(std::endian::native == std::endian::little, "records are laid out little-endian");

#pragma pack(push, 1)
// Request block of CTL_EP0_TRANSFER and CTL_DATA_TRANSFER: 38 bytes, no gaps.
struct TransferBlock {
    BYTE bmRequestType;      // 0
    BYTE bRequest;           // 1
    WORD wValue;             // 2
    WORD wIndex;             // 4
    WORD wLength;            // 6
    DWORD dwTimeOut;         // 8: milliseconds allowed for the control transfer
    BYTE bReserved;          // 12
    BYTE ucEndpointAddress;  // 13: endpoint of a data transfer, 0 for a control transfer
    BYTE reserved[12];       // 14
    DWORD dwReserved;        // 26
    DWORD dwDataOffset;      // 30: 38 for a vendor request, 0 for a data transfer
    DWORD dwDataLength;      // 34
};

// Input and output of CTL_SET_TRANSFER_SIZE: 5 bytes, the size field unaligned.
struct TransferSizeInfo {
    BYTE ucEndpointAddress;  // 0
    DWORD dwTransferSize;    // 1
};
#pragma pack(pop)

static_assert(sizeof(TransferBlock) == 38);
static_assert(offsetof(TransferBlock, bmRequestType) == 0);
static_assert(offsetof(TransferBlock, bRequest) == 1);
static_assert(offsetof(TransferBlock, wValue) == 2);
static_assert(offsetof(TransferBlock, wIndex) == 4);
static_assert(offsetof(TransferBlock, wLength) == 6);
static_assert(offsetof(TransferBlock, dwTimeOut) == 8);
static_assert(offsetof(TransferBlock, bReserved) == 12);
static_assert(offsetof(TransferBlock, ucEndpointAddress) == 13);
static_assert(offsetof(TransferBlock, reserved) == 14);
static_assert(offsetof(TransferBlock, dwReserved) == 26);
static_assert(offsetof(TransferBlock, dwDataOffset) == 30);
static_assert(offsetof(TransferBlock, dwDataLength) == 34);
static_assert(sizeof(TransferSizeInfo) == 5);
static_assert(offsetof(TransferSizeInfo, dwTransferSize) == 1);

// The transfer size set on the image endpoint at every open.
inline constexpr DWORD IMAGE_TRANSFER_SIZE = 0x8000;
