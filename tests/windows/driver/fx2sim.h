/* fx2sim.sys: a WDM driver that stands in for the board's kernel driver and its firmware. It
 * serves the board's four control codes on a root-enumerated device node and simulates what the
 * firmware does behind them: a serial loopback FIFO and a counter image stream. */
#ifndef FX2SIM_H
#define FX2SIM_H

#define FX2SIM_KERNEL 1
#include <ntddk.h>

#include "fx2sim_api.h"

#define FX2SIM_POOL_TAG 0x6d695346u /* 'FSim' */

/* Per-IRP bookkeeping while the driver holds a request. */
#define FX2SIM_IRP_ENDPOINT(irp) ((irp)->Tail.Overlay.DriverContext[0])
#define FX2SIM_IRP_MDL(irp) ((irp)->Tail.Overlay.DriverContext[1])
#define FX2SIM_IRP_LIMIT(irp) ((irp)->Tail.Overlay.DriverContext[2])
/* Added to the endpoint of a request held by an injected hang: data never serves it. */
#define FX2SIM_IRP_HUNG 0x100u

/* Which pending requests an operation applies to. */
typedef struct FX2SIM_MATCH {
    BOOLEAN anyEndpoint;
    BOOLEAN servableOnly; /* skip requests held by an injected hang */
    UCHAR endpoint;
    PFILE_OBJECT file; /* NULL: every file object */
} FX2SIM_MATCH;

/* The simulated board: everything here is guarded by boardLock. */
typedef struct FX2SIM_BOARD {
    PUCHAR fifo; /* serial receive FIFO (ring) */
    ULONG fifoHead;
    ULONG fifoCount;
    PUCHAR log; /* bytes sent to the serial endpoint (ring) */
    ULONG logHead;
    ULONG logCount;
    ULONG imageArmed;
    USHORT nextWord;
    FX2SIM_FAULT faults[4]; /* control, 0x01, 0x81, 0x82 */
    FX2SIM_STATE stats;     /* counters and the last records, handed out as they are */
} FX2SIM_BOARD;

typedef struct FX2SIM_DEVICE {
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT pdo;
    PDEVICE_OBJECT lower;
    UNICODE_STRING interfaceName; /* from IoRegisterDeviceInterface */
    PIO_WORKITEM startItem; /* finishes IRP_MN_START_DEVICE if the bus driver is slow */
    KEVENT startDone;
    volatile LONG startState;
    BOOLEAN removed;

    KSPIN_LOCK boardLock; /* taken before queueLock when both are needed */
    FX2SIM_BOARD board;

    KSPIN_LOCK queueLock;
    LIST_ENTRY pendingList;
    ULONG nPending;
    volatile LONG nOpen;
    volatile LONG nCancelled;
} FX2SIM_DEVICE;

/* fx2sim_queue.c: waiting requests, their buffers and their completion. */
void Fx2SimQueueInit(FX2SIM_DEVICE *dev);
void Fx2SimQueueInsert(FX2SIM_DEVICE *dev, PIRP irp);
PIRP Fx2SimQueueRemoveNext(FX2SIM_DEVICE *dev, const FX2SIM_MATCH *match);
void Fx2SimQueueCancelAll(FX2SIM_DEVICE *dev, const FX2SIM_MATCH *match);
NTSTATUS Fx2SimLockUserBuffer(PIRP irp, PVOID buffer, ULONG length, BOOLEAN deviceToHost);
PUCHAR Fx2SimDataAddress(PIRP irp);
void Fx2SimCompleteData(PIRP irp, NTSTATUS status, ULONG_PTR bytes);
BOOLEAN Fx2SimUserRangeValid(PIRP irp, const void *p, SIZE_T length);

/* fx2sim_board.c: the firmware's behaviour; callers hold boardLock. */
NTSTATUS Fx2SimBoardInit(FX2SIM_BOARD *board);
void Fx2SimBoardFree(FX2SIM_BOARD *board);
void Fx2SimBoardReset(FX2SIM_BOARD *board);
int Fx2SimKindIndex(UCHAR kind);
FX2SIM_FAULT Fx2SimTakeFault(FX2SIM_BOARD *board, UCHAR kind);
ULONG Fx2SimSerialWrite(FX2SIM_BOARD *board, const UCHAR *data, ULONG length, BOOLEAN logIt);
ULONG Fx2SimSerialRead(FX2SIM_BOARD *board, PUCHAR data, ULONG length);
ULONG Fx2SimImageRead(FX2SIM_BOARD *board, PUCHAR data, ULONG length);
ULONG Fx2SimSerialLogCopy(const FX2SIM_BOARD *board, PUCHAR out, ULONG length);
BOOLEAN Fx2SimEndpointReady(const FX2SIM_BOARD *board, UCHAR endpoint);

/* fx2sim_ioctl.c: IRP_MJ_DEVICE_CONTROL. */
NTSTATUS Fx2SimDeviceControl(PDEVICE_OBJECT device, PIRP irp);

#endif
