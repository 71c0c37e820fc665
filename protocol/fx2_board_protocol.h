/* What the board and its driver agree on, in one place: the device interface class, the four
 * control codes and the byte layout of their records, the endpoints, the vendor requests, and
 * what the firmware does behind them (the image stream's content, the serial loopback's test
 * size).
 *
 * Plain C99 and C++ alike, with no includes, so that every party can use it: the device layer,
 * the user-space driver and the libusb transport, the simulated board, the umockdev emulated
 * board, and the test kernel driver (freestanding C against the kernel headers). Each of them
 * keeps its own typed names for these values, defined from the ones here. */
#ifndef FX2_BOARD_PROTOCOL_H
#define FX2_BOARD_PROTOCOL_H

/* ---- Device interface class: {AE18AA60-7F6A-11D4-97DD-00010229B959} ---------------------------- */
#define FX2_INTERFACE_GUID_INITIALIZER \
    {0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}}

/* ---- Control codes: device type 0x22 (unknown), any access ------------------------------------- */
#define FX2_CTL_EP0_TRANSFER 0x220020u      /* function 8, buffered: transfer block in and out */
#define FX2_CTL_SET_TRANSFER_SIZE 0x220038u /* function 14, buffered: transfer-size record in and out */
#define FX2_CTL_ABORT_PIPE 0x220044u        /* function 17, buffered: 1 byte (endpoint) in, none out */
#define FX2_CTL_DATA_TRANSFER 0x22004Bu     /* function 18, neither: block in, data buffer out */

/* ---- Transfer block: 38 bytes, packed, little-endian ------------------------------------------- */
#define FX2_TRANSFER_BLOCK_SIZE 38u
#define FX2_TB_REQUEST_TYPE 0u /* 1 byte: bmRequestType */
#define FX2_TB_REQUEST 1u      /* 1 byte: bRequest */
#define FX2_TB_VALUE 2u        /* 2 bytes: wValue */
#define FX2_TB_INDEX 4u        /* 2 bytes: wIndex */
#define FX2_TB_LENGTH 6u       /* 2 bytes: wLength */
#define FX2_TB_TIMEOUT 8u      /* 4 bytes: milliseconds allowed for a control transfer */
#define FX2_TB_RESERVED 12u    /* 1 byte */
#define FX2_TB_ENDPOINT 13u    /* 1 byte: endpoint of a data transfer, 0 for a control transfer */
#define FX2_TB_RESERVED_BYTES 14u /* 12 bytes */
#define FX2_TB_RESERVED_WORD 26u  /* 4 bytes */
#define FX2_TB_DATA_OFFSET 30u    /* 4 bytes: the block's size for a vendor request, else 0 */
#define FX2_TB_DATA_LENGTH 34u    /* 4 bytes */

/* ---- Transfer-size record: 5 bytes, the size field unaligned ----------------------------------- */
#define FX2_TRANSFER_SIZE_INFO_SIZE 5u
#define FX2_TSI_ENDPOINT 0u /* 1 byte */
#define FX2_TSI_SIZE 1u     /* 4 bytes, little-endian */
/* The size set on the image endpoint at every open. */
#define FX2_IMAGE_TRANSFER_SIZE 0x8000u

/* ---- Endpoints ---------------------------------------------------------------------------------- */
#define FX2_EP_CONTROL 0x00u    /* endpoint 0: the vendor requests */
#define FX2_EP_SERIAL_OUT 0x01u /* bulk, host to device: bytes for the board's serial port */
#define FX2_EP_SERIAL_IN 0x81u  /* bulk, device to host: bytes from the board's serial port */
#define FX2_EP_IMAGE_IN 0x82u   /* bulk, device to host: the image stream */
/* Bulk packet size of the board's high-speed endpoints. */
#define FX2_BULK_PACKET_SIZE 512u

/* ---- Vendor requests: host to device, vendor type, device recipient, no data stage -------------- */
#define FX2_VENDOR_REQUEST_TYPE 0x40u
/* wValue and wIndex: low and high 16 bits of a word count N; the firmware then sends 2*N bytes
 * of the image stream on FX2_EP_IMAGE_IN. */
#define FX2_VR_IMAGE_REQUEST 0xB2u
/* wValue: the 16-bit reload value of the serial port's rate; wIndex 0. */
#define FX2_VR_SET_BAUD 0xB4u
/* Milliseconds the driver allows a vendor request's control transfer. */
#define FX2_VENDOR_REQUEST_TIMEOUT_MS 1000u

/* ---- What the firmware sends and echoes --------------------------------------------------------- */
/* Bytes in one image-stream word. */
#define FX2_IMAGE_WORD_SIZE 2u
/* The image stream is a running 16-bit counter, little-endian: word k holds k mod 65536, byte 2k
 * its low half and byte 2k+1 its high half. The counter runs on across requests and reads. */
#ifdef __cplusplus
constexpr
#else
static inline
#endif
    unsigned char
    Fx2ImageStreamByte(unsigned long long byteOffset)
{
    return (unsigned char)((byteOffset % FX2_IMAGE_WORD_SIZE) == 0
                               ? ((byteOffset / FX2_IMAGE_WORD_SIZE) & 0xFFu)
                               : (((byteOffset / FX2_IMAGE_WORD_SIZE) >> 8) & 0xFFu));
}

/* The serial tests send the bytes 0, 1, ..., 255 on FX2_EP_SERIAL_OUT and expect the board to loop
 * them back on FX2_EP_SERIAL_IN. */
#define FX2_SERIAL_PATTERN_SIZE 256u

#endif /* FX2_BOARD_PROTOCOL_H */
