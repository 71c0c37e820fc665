// The driver interface of the board: its device interface class, the four control codes, the
// records handed to the driver, the endpoint addresses and the firmware's vendor requests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"
#include "protocol/fx2_board_protocol.h"

// Device interface class under which the driver registers every attached board.
inline constexpr GUID FX2_INTERFACE_GUID = FX2_INTERFACE_GUID_INITIALIZER;

// Control codes: device type FILE_DEVICE_UNKNOWN, any access.
inline constexpr DWORD CTL_EP0_TRANSFER = CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_SET_TRANSFER_SIZE = CTL_CODE(FILE_DEVICE_UNKNOWN, 14, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_ABORT_PIPE = CTL_CODE(FILE_DEVICE_UNKNOWN, 17, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD CTL_DATA_TRANSFER = CTL_CODE(FILE_DEVICE_UNKNOWN, 18, METHOD_NEITHER, FILE_ANY_ACCESS);

static_assert(CTL_EP0_TRANSFER == FX2_CTL_EP0_TRANSFER);
static_assert(CTL_SET_TRANSFER_SIZE == FX2_CTL_SET_TRANSFER_SIZE);
static_assert(CTL_ABORT_PIPE == FX2_CTL_ABORT_PIPE);
static_assert(CTL_DATA_TRANSFER == FX2_CTL_DATA_TRANSFER);

// Endpoints served by the firmware.
inline constexpr BYTE EP_SERIAL_OUT = FX2_EP_SERIAL_OUT;  // host to device: bytes for the serial port
inline constexpr BYTE EP_SERIAL_IN = FX2_EP_SERIAL_IN;   // device to host: bytes from the serial port
inline constexpr BYTE EP_IMAGE_IN = FX2_EP_IMAGE_IN;    // device to host: image stream

// Vendor requests answered by the firmware.
inline constexpr BYTE VR_IMAGE_REQUEST = FX2_VR_IMAGE_REQUEST;  // wValue/wIndex: low/high 16 bits of the word count
inline constexpr BYTE VR_SET_BAUD = FX2_VR_SET_BAUD;       // wValue: the serial rate's reload value

// bmRequestType bit fields (USB 2.0 setup packet).
inline constexpr BYTE USB_RECIPIENT_DEVICE = 0;
inline constexpr BYTE USB_TYPE_VENDOR = 2;
inline constexpr BYTE USB_DIR_HOST_TO_DEVICE = 0;
inline constexpr BYTE MakeRequestType(BYTE direction, BYTE type, BYTE recipient) {
    return static_cast<BYTE>((direction << 7) | (type << 5) | (recipient & 0x1F));
}
inline constexpr BYTE VENDOR_REQUEST_TYPE =
    MakeRequestType(USB_DIR_HOST_TO_DEVICE, USB_TYPE_VENDOR, USB_RECIPIENT_DEVICE);
static_assert(VENDOR_REQUEST_TYPE == FX2_VENDOR_REQUEST_TYPE);

// Timeout the driver allows a vendor request's control transfer, in milliseconds.
inline constexpr DWORD VENDOR_REQUEST_TIMEOUT = FX2_VENDOR_REQUEST_TIMEOUT_MS;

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

static_assert(sizeof(TransferBlock) == FX2_TRANSFER_BLOCK_SIZE);
static_assert(offsetof(TransferBlock, bmRequestType) == FX2_TB_REQUEST_TYPE);
static_assert(offsetof(TransferBlock, bRequest) == FX2_TB_REQUEST);
static_assert(offsetof(TransferBlock, wValue) == FX2_TB_VALUE);
static_assert(offsetof(TransferBlock, wIndex) == FX2_TB_INDEX);
static_assert(offsetof(TransferBlock, wLength) == FX2_TB_LENGTH);
static_assert(offsetof(TransferBlock, dwTimeOut) == FX2_TB_TIMEOUT);
static_assert(offsetof(TransferBlock, bReserved) == FX2_TB_RESERVED);
static_assert(offsetof(TransferBlock, ucEndpointAddress) == FX2_TB_ENDPOINT);
static_assert(offsetof(TransferBlock, reserved) == FX2_TB_RESERVED_BYTES);
static_assert(offsetof(TransferBlock, dwReserved) == FX2_TB_RESERVED_WORD);
static_assert(offsetof(TransferBlock, dwDataOffset) == FX2_TB_DATA_OFFSET);
static_assert(offsetof(TransferBlock, dwDataLength) == FX2_TB_DATA_LENGTH);
static_assert(sizeof(TransferSizeInfo) == FX2_TRANSFER_SIZE_INFO_SIZE);
static_assert(offsetof(TransferSizeInfo, dwTransferSize) == FX2_TSI_SIZE);

// The transfer size set on the image endpoint at every open.
inline constexpr DWORD IMAGE_TRANSFER_SIZE = FX2_IMAGE_TRANSFER_SIZE;
