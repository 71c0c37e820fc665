/* The interface of the simulated-board kernel driver (fx2testdrv.sys), shared by the driver (C, built
 * against the DDK headers) and the Win32 programs that talk to it (C or C++, SDK headers).
 *
 * The board's four control codes, endpoints and requests come from the board's protocol header; the
 * records are typed here for the kernel and checked against its layout. A private set of control
 * codes lets tests inject faults and read back what the board was sent. */
#ifndef FX2TESTDRV_API_H
#define FX2TESTDRV_API_H

#ifdef FX2TESTDRV_KERNEL
#include <wdm.h>
#else
#include <windows.h>
#include <winioctl.h>
#endif

#include "model/fx2_board_model.h"
#include "protocol/fx2_board_protocol.h"

/* ---- The board's interface ------------------------------------------------------------------ */

/* {AE18AA60-7F6A-11D4-97DD-00010229B959} */
#define FX2TESTDRV_INTERFACE_GUID_INIT FX2_INTERFACE_GUID_INITIALIZER

#define FX2TESTDRV_CTL_EP0_TRANSFER FX2_CTL_EP0_TRANSFER
#define FX2TESTDRV_CTL_SET_TRANSFER_SIZE FX2_CTL_SET_TRANSFER_SIZE
#define FX2TESTDRV_CTL_ABORT_PIPE FX2_CTL_ABORT_PIPE
#define FX2TESTDRV_CTL_DATA_TRANSFER FX2_CTL_DATA_TRANSFER

#define FX2TESTDRV_EP_CONTROL FX2_EP_CONTROL
#define FX2TESTDRV_EP_SERIAL_OUT FX2_EP_SERIAL_OUT
#define FX2TESTDRV_EP_SERIAL_IN FX2_EP_SERIAL_IN
#define FX2TESTDRV_EP_IMAGE_IN FX2_EP_IMAGE_IN

#define FX2TESTDRV_VENDOR_REQUEST_TYPE FX2_VENDOR_REQUEST_TYPE
#define FX2TESTDRV_VR_IMAGE_REQUEST FX2_VR_IMAGE_REQUEST
#define FX2TESTDRV_VR_SET_BAUD FX2_VR_SET_BAUD

#pragma pack(push, 1)
typedef struct FX2TESTDRV_TRANSFER_BLOCK {
    UCHAR bmRequestType;     /* 0 */
    UCHAR bRequest;          /* 1 */
    USHORT wValue;           /* 2 */
    USHORT wIndex;           /* 4 */
    USHORT wLength;          /* 6 */
    ULONG dwTimeOut;         /* 8 */
    UCHAR bReserved;         /* 12 */
    UCHAR ucEndpointAddress; /* 13 */
    UCHAR reserved[12];      /* 14 */
    ULONG dwReserved;        /* 26 */
    ULONG dwDataOffset;      /* 30 */
    ULONG dwDataLength;      /* 34 */
} FX2TESTDRV_TRANSFER_BLOCK;

typedef struct FX2TESTDRV_TRANSFER_SIZE_INFO {
    UCHAR ucEndpointAddress; /* 0 */
    ULONG dwTransferSize;    /* 1 */
} FX2TESTDRV_TRANSFER_SIZE_INFO;
#pragma pack(pop)

#define FX2TESTDRV_TRANSFER_BLOCK_SIZE FX2_TRANSFER_BLOCK_SIZE
#define FX2TESTDRV_TRANSFER_SIZE_INFO_SIZE FX2_TRANSFER_SIZE_INFO_SIZE

#ifdef __cplusplus
#define FX2TESTDRV_LAYOUT_CHECK(e) static_assert(e, #e)
#else
#define FX2TESTDRV_LAYOUT_CHECK(e) _Static_assert(e, #e)
#endif
FX2TESTDRV_LAYOUT_CHECK(sizeof(FX2TESTDRV_TRANSFER_BLOCK) == FX2_TRANSFER_BLOCK_SIZE);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, bRequest) == FX2_TB_REQUEST);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, wValue) == FX2_TB_VALUE);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, wIndex) == FX2_TB_INDEX);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, wLength) == FX2_TB_LENGTH);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, dwTimeOut) == FX2_TB_TIMEOUT);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, ucEndpointAddress) == FX2_TB_ENDPOINT);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, dwReserved) == FX2_TB_RESERVED_WORD);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, dwDataOffset) == FX2_TB_DATA_OFFSET);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_BLOCK, dwDataLength) == FX2_TB_DATA_LENGTH);
FX2TESTDRV_LAYOUT_CHECK(sizeof(FX2TESTDRV_TRANSFER_SIZE_INFO) == FX2_TRANSFER_SIZE_INFO_SIZE);
FX2TESTDRV_LAYOUT_CHECK(FIELD_OFFSET(FX2TESTDRV_TRANSFER_SIZE_INFO, dwTransferSize) == FX2_TSI_SIZE);

/* ---- Private control interface (tests only) -------------------------------------------------- */

/* CTL_CODE(FILE_DEVICE_UNKNOWN, n, METHOD_BUFFERED, FILE_ANY_ACCESS): n is the function number
 * itself (private codes start at 0x800). */
#define FX2TESTDRV_PRIVATE_CODE(n) (0x00220000u + ((ULONG)(n) << 2))

/* No input, no output: empties the FIFO, the image stream and the serial log, resets the counter
 * words, the transfer sizes, the armed faults and the statistics, and cancels every pending
 * request of the device. */
#define FX2TESTDRV_CTL_RESET FX2TESTDRV_PRIVATE_CODE(0x800)
/* Input one Fx2ModelFault (model/fx2_board_model.h): arms one of the board model's faults, as every
 * other simulated board takes them. A kind of FX2_MODEL_FAULT_NONE disarms every fault aimed at
 * its endpoint. */
#define FX2TESTDRV_CTL_SET_FAULT FX2TESTDRV_PRIVATE_CODE(0x801)
/* Output one FX2TESTDRV_STATE. */
#define FX2TESTDRV_CTL_GET_STATE FX2TESTDRV_PRIVATE_CODE(0x802)
/* Output: the bytes sent to the serial endpoint since the last reset, oldest first, at most
 * FX2TESTDRV_SERIAL_LOG_SIZE of them (the oldest are dropped when more were sent). */
#define FX2TESTDRV_CTL_GET_SERIAL_LOG FX2TESTDRV_PRIVATE_CODE(0x803)
/* Input: bytes appended to the serial receive FIFO as if the serial port had received them. */
#define FX2TESTDRV_CTL_FEED_SERIAL_IN FX2TESTDRV_PRIVATE_CODE(0x804)

#define FX2TESTDRV_SERIAL_LOG_SIZE 65536u

/* The endpoint value that aims a fault at the vendor requests. */
#define FX2TESTDRV_KIND_CONTROL FX2TESTDRV_EP_CONTROL

#pragma pack(push, 1)
/* Statistics count every request received, including rejected ones. */
typedef struct FX2TESTDRV_STATE {
    ULONG cbSize; /* sizeof(FX2TESTDRV_STATE) */
    ULONG nEp0Requests;
    ULONG nSetSizeRequests;
    ULONG nAbortRequests;
    ULONG nDataRequests[3]; /* by endpoint: 0x01, 0x81, 0x82 */
    ULONG nRejected;  /* failed for a wrong size, endpoint or code */
    ULONG nStalled;   /* failed as a stall (unknown vendor request or injected) */
    ULONG nCancelled; /* completed with STATUS_CANCELLED, whatever ended them */
    ULONG nPending;   /* requests waiting in the driver now */
    ULONG nOpen;      /* handles open now */
    ULONG nImageArmed;     /* image bytes requested and not yet read */
    ULONG nImageNextWord;  /* the next counter word of the image stream */
    ULONG nSerialFifo;     /* bytes waiting in the serial receive FIFO */
    ULONG nSerialSent;     /* bytes ever sent to the serial endpoint since the last reset */
    ULONG dwTransferSize[3]; /* by endpoint: 0x01, 0x81, 0x82 */
    USHORT wBaudReload;      /* the last reload value set by FX2TESTDRV_VR_SET_BAUD */
    UCHAR bSeenEp0;          /* lastEp0 holds a block */
    UCHAR bSeenData;         /* lastData holds a block */
    UCHAR bSeenSize;         /* lastSize holds a record */
    UCHAR ucLastAbort;       /* endpoint of the last accepted CTL_ABORT_PIPE */
    UCHAR pad[2];
    FX2TESTDRV_TRANSFER_BLOCK lastEp0;      /* the last CTL_EP0_TRANSFER block of the right size */
    FX2TESTDRV_TRANSFER_BLOCK lastData;     /* the last CTL_DATA_TRANSFER block of the right size */
    FX2TESTDRV_TRANSFER_SIZE_INFO lastSize; /* the last CTL_SET_TRANSFER_SIZE record */
} FX2TESTDRV_STATE;
#pragma pack(pop)

/* Index 0..2 of an endpoint in the per-endpoint arrays, or -1. */
#define FX2TESTDRV_DATA_INDEX(ep)                                                                      \
    ((ep) == FX2TESTDRV_EP_SERIAL_OUT ? 0 : (ep) == FX2TESTDRV_EP_SERIAL_IN ? 1 : (ep) == FX2TESTDRV_EP_IMAGE_IN ? 2 \
                                                                                                    : -1)

#endif
