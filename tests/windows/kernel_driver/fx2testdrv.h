/* fx2testdrv.sys: a WDM driver that stands in for the board's kernel driver and its firmware. It
 * serves the board's four control codes on a root-enumerated device node and runs the board model
 * (model/fx2_board_model.h) behind them: the vendor requests, the serial loopback and the counter
 * image stream. */
#ifndef FX2TESTDRV_H
#define FX2TESTDRV_H

#define FX2TESTDRV_KERNEL 1
#include <ntddk.h>

#include "fx2testdrv_api.h"
#include "model/fx2_board_model.h"

#define FX2TESTDRV_POOL_TAG 0x6d695346u /* 'FSim' */

/* Per-IRP bookkeeping while the driver holds a request. */
#define FX2TESTDRV_IRP_ENDPOINT(irp) ((irp)->Tail.Overlay.DriverContext[0])
#define FX2TESTDRV_IRP_MDL(irp) ((irp)->Tail.Overlay.DriverContext[1])
#define FX2TESTDRV_IRP_LIMIT(irp) ((irp)->Tail.Overlay.DriverContext[2])
/* Added to the endpoint of a request held by an injected hang: data never serves it. */
#define FX2TESTDRV_IRP_HUNG 0x100u
/* Added to the endpoint of a request whose cancel the board never honours: it waits without a
 * cancel routine, and an abort passes it by; only data, a reset, a close or an unplug end it. */
#define FX2TESTDRV_IRP_NO_CANCEL 0x200u

/* Which pending requests an operation applies to. */
typedef struct FX2TESTDRV_MATCH {
    BOOLEAN anyEndpoint;
    BOOLEAN servableOnly; /* serve data: stop at a request held by an injected hang */
    BOOLEAN cancellableOnly; /* a cancel: pass by the requests that never honour one */
    UCHAR endpoint;
    PFILE_OBJECT file; /* NULL: every file object */
} FX2TESTDRV_MATCH;

/* The simulated board: everything here is guarded by boardLock. */
typedef struct FX2TESTDRV_BOARD {
    Fx2BoardModel model; /* the firmware: vendor requests, image stream, serial loopback */
    PUCHAR log;          /* bytes sent to the serial endpoint (ring) */
    ULONG logHead;
    ULONG logCount;
    FX2TESTDRV_STATE stats;     /* counters and the last records, handed out as they are */
} FX2TESTDRV_BOARD;

typedef struct FX2TESTDRV_DEVICE {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName; /* from IoRegisterDeviceInterface */
    PIO_WORKITEM startItem; /* finishes IRP_MN_START_DEVICE if the bus driver is slow */
    KEVENT startDone;
    volatile LONG startState;
    BOOLEAN removed;

    KSPIN_LOCK boardLock; /* taken before queueLock when both are needed */
    FX2TESTDRV_BOARD board;

    KSPIN_LOCK queueLock;
    LIST_ENTRY pendingList;
    ULONG nPending;
    volatile LONG nOpen;
    volatile LONG nCancelled;
} FX2TESTDRV_DEVICE;

/* fx2testdrv_queue.c: waiting requests, their buffers and their completion. */
void Fx2TestDrvQueueInit(FX2TESTDRV_DEVICE *dev);
void Fx2TestDrvQueueInsert(FX2TESTDRV_DEVICE *dev, PIRP irp);
PIRP Fx2TestDrvQueueRemoveNext(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match);
void Fx2TestDrvQueueCancelAll(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match);
void Fx2TestDrvQueueEndAll(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match, NTSTATUS status);
NTSTATUS Fx2TestDrvLockUserBuffer(PIRP irp, PVOID buffer, ULONG length, BOOLEAN deviceToHost);
PUCHAR Fx2TestDrvDataAddress(PIRP irp);
void Fx2TestDrvCompleteData(PIRP irp, NTSTATUS status, ULONG_PTR bytes);
BOOLEAN Fx2TestDrvUserRangeValid(PIRP irp, const void *p, SIZE_T length);

/* fx2testdrv_board.c: the firmware's behaviour; callers hold boardLock. */
NTSTATUS Fx2TestDrvBoardInit(FX2TESTDRV_BOARD *board);
void Fx2TestDrvBoardFree(FX2TESTDRV_BOARD *board);
void Fx2TestDrvBoardReset(FX2TESTDRV_BOARD *board);
int Fx2TestDrvKindIndex(UCHAR kind);
BOOLEAN Fx2TestDrvArmFault(FX2TESTDRV_BOARD *board, const Fx2ModelFault *fault);
Fx2ModelPlan Fx2TestDrvStartData(FX2TESTDRV_BOARD *board, UCHAR endpoint, ULONG length);
Fx2ModelPlan Fx2TestDrvStartVendorRequest(FX2TESTDRV_BOARD *board, const FX2TESTDRV_TRANSFER_BLOCK *block);
BOOLEAN Fx2TestDrvVendorRequest(FX2TESTDRV_BOARD *board, const FX2TESTDRV_TRANSFER_BLOCK *block);
ULONG Fx2TestDrvSerialWrite(FX2TESTDRV_BOARD *board, const UCHAR *data, ULONG length, BOOLEAN logIt);
ULONG Fx2TestDrvSerialRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length);
ULONG Fx2TestDrvImageRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length);
ULONG Fx2TestDrvSerialLogCopy(const FX2TESTDRV_BOARD *board, PUCHAR out, ULONG length);
BOOLEAN Fx2TestDrvEndpointReady(const FX2TESTDRV_BOARD *board, UCHAR endpoint);
void Fx2TestDrvBoardState(const FX2TESTDRV_BOARD *board, FX2TESTDRV_STATE *state);

/* fx2testdrv_ioctl.c: IRP_MJ_DEVICE_CONTROL. */
NTSTATUS Fx2TestDrvDeviceControl(PDEVICE_OBJECT device, PIRP irp);

#endif
