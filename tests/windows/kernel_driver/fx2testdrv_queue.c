/* Pending requests: one list under a spin lock, each request carrying a cancel routine while it
 * waits there, the caller's buffers locked by an MDL while the driver holds a request, and the one
 * completion path that releases them.
 *
 * (The kernel's cancel-safe queue routines, IoCsq*, would do the list's part, but Wine 8 exports
 * them as stubs that do nothing, so the driver keeps the list itself.)
 *
 * A request leaves the list either through Fx2TestDrvQueueRemoveNext, which first takes its cancel
 * routine back, or through the cancel routine; whichever clears the routine owns the request. A
 * request whose routine the I/O manager has already taken stays in the list until the cancel
 * routine, which needs the list lock, removes and completes it.
 *
 * A request whose cancel the board never honours (FX2TESTDRV_IRP_NO_CANCEL) waits without a cancel
 * routine, and a cancel by the driver (an abort) passes it by.
 *
 * Built with -DNO_CANCEL_ROUTINE no cancel routine is set at all: requests then end only by data, an
 * abort, a reset or a close, never by CancelIo/CancelIoEx. That build exists to show that the test
 * program catches a driver without a cancel routine. */
#include "fx2testdrv.h"

/* Declared in ntifs.h, which does not combine with ntddk.h. */
NTKERNELAPI PEPROCESS NTAPI IoGetRequestorProcess(PIRP irp);

static BOOLEAN Matches(PIRP irp, const FX2TESTDRV_MATCH *match)
{
    if (match == NULL)
        return TRUE;
    ULONG_PTR endpoint = (ULONG_PTR)FX2TESTDRV_IRP_ENDPOINT(irp);
    if (!match->anyEndpoint && (UCHAR)endpoint != match->endpoint)
        return FALSE;
    if (match->file != NULL && IoGetCurrentIrpStackLocation(irp)->FileObject != match->file)
        return FALSE;
    return TRUE;
}

static BOOLEAN NeverCancelled(PIRP irp)
{
    return ((ULONG_PTR)FX2TESTDRV_IRP_ENDPOINT(irp) & FX2TESTDRV_IRP_NO_CANCEL) != 0;
}

static void Unlink(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    dev->nPending--;
}

#ifndef NO_CANCEL_ROUTINE
static VOID NTAPI CancelQueued(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&dev->queueLock, &irql);
    Unlink(dev, irp);
    KeReleaseSpinLock(&dev->queueLock, irql);
    InterlockedIncrement(&dev->nCancelled);
    Fx2TestDrvCompleteData(irp, STATUS_CANCELLED, 0);
}
#endif

void Fx2TestDrvQueueInit(FX2TESTDRV_DEVICE *dev)
{
    KeInitializeSpinLock(&dev->queueLock);
    InitializeListHead(&dev->pendingList);
    dev->nPending = 0;
}

/* The caller has marked the request pending; from here on it may be completed at any time. */
void Fx2TestDrvQueueInsert(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->queueLock, &irql);
#ifndef NO_CANCEL_ROUTINE
    if (NeverCancelled(irp)) {
        InsertTailList(&dev->pendingList, &irp->Tail.Overlay.ListEntry);
        dev->nPending++;
        KeReleaseSpinLock(&dev->queueLock, irql);
        return;
    }
    IoSetCancelRoutine(irp, CancelQueued);
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        /* Cancelled before it could wait, and no cancel routine will run for it. */
        KeReleaseSpinLock(&dev->queueLock, irql);
        InterlockedIncrement(&dev->nCancelled);
        Fx2TestDrvCompleteData(irp, STATUS_CANCELLED, 0);
        return;
    }
    /* Otherwise, if it was cancelled meanwhile, the routine runs once the lock is free and finds
     * the request in the list. */
#endif
    InsertTailList(&dev->pendingList, &irp->Tail.Overlay.ListEntry);
    dev->nPending++;
    KeReleaseSpinLock(&dev->queueLock, irql);
}

/* Takes the oldest matching request out of the list; the caller then owns and completes it. */
PIRP Fx2TestDrvQueueRemoveNext(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match)
{
    KIRQL irql;
    PIRP found = NULL;
    KeAcquireSpinLock(&dev->queueLock, &irql);
    for (PLIST_ENTRY entry = dev->pendingList.Flink; entry != &dev->pendingList; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (!Matches(irp, match))
            continue;
        /* A request held by an injected hang holds its endpoint's queue, as a transfer the device
         * never answers holds the host controller's queue: the requests behind it wait too. */
        if (match != NULL && match->servableOnly &&
            ((ULONG_PTR)FX2TESTDRV_IRP_ENDPOINT(irp) & FX2TESTDRV_IRP_HUNG) != 0)
            break;
        if (NeverCancelled(irp)) {
            if (match != NULL && match->cancellableOnly)
                continue;
        }
#ifndef NO_CANCEL_ROUTINE
        else if (IoSetCancelRoutine(irp, NULL) == NULL)
            continue; /* being cancelled: its cancel routine completes it */
#endif
        Unlink(dev, irp);
        found = irp;
        break;
    }
    KeReleaseSpinLock(&dev->queueLock, irql);
    return found;
}

/* Completes every matching request with `status`. */
void Fx2TestDrvQueueEndAll(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match, NTSTATUS status)
{
    PIRP irp;
    while ((irp = Fx2TestDrvQueueRemoveNext(dev, match)) != NULL) {
        if (status == STATUS_CANCELLED)
            InterlockedIncrement(&dev->nCancelled);
        Fx2TestDrvCompleteData(irp, status, 0);
    }
}

/* Completes every matching request with STATUS_CANCELLED (abort, close, reset, removal). */
void Fx2TestDrvQueueCancelAll(FX2TESTDRV_DEVICE *dev, const FX2TESTDRV_MATCH *match)
{
    Fx2TestDrvQueueEndAll(dev, match, STATUS_CANCELLED);
}

/* A user-mode pointer must lie wholly below the user address limit. This catches kernel
 * addresses and wrap-around without raising an exception; the MinGW compiler offers no
 * structured exception handling for C, so a user range that is in bounds but not mapped would
 * still raise in MmProbeAndLockPages on Windows (under Wine the I/O manager hands the driver its
 * own copies of the caller's buffers, which are always mapped). */
BOOLEAN Fx2TestDrvUserRangeValid(PIRP irp, const void *p, SIZE_T length)
{
    if (irp->RequestorMode == KernelMode || length == 0)
        return TRUE;
    ULONG_PTR start = (ULONG_PTR)p;
    ULONG_PTR end = start + length;
    return p != NULL && end >= start && end <= (ULONG_PTR)MM_USER_PROBE_ADDRESS;
}

/* Locks the caller's data buffer in the caller's context (the dispatch routine), so that the
 * request can be completed later from any context. */
NTSTATUS Fx2TestDrvLockUserBuffer(PIRP irp, PVOID buffer, ULONG length, BOOLEAN deviceToHost)
{
    FX2TESTDRV_IRP_MDL(irp) = NULL;
    if (length == 0)
        return STATUS_SUCCESS;
    if (!Fx2TestDrvUserRangeValid(irp, buffer, length))
        return STATUS_INVALID_USER_BUFFER;
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, NULL);
    if (mdl == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    MmProbeAndLockPages(mdl, irp->RequestorMode, deviceToHost ? IoWriteAccess : IoReadAccess);
    FX2TESTDRV_IRP_MDL(irp) = mdl;
    return STATUS_SUCCESS;
}

/* The system address of a request's locked data buffer, or NULL for an empty buffer or when the
 * pages cannot be mapped. When the mapping fails but the driver runs in the requesting process
 * (which Wine's device host always does), the locked user address itself is valid. */
PUCHAR Fx2TestDrvDataAddress(PIRP irp)
{
    PMDL mdl = (PMDL)FX2TESTDRV_IRP_MDL(irp);
    if (mdl == NULL)
        return NULL;
    PVOID address = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (address == NULL && IoGetRequestorProcess(irp) == IoGetCurrentProcess())
        address = MmGetMdlVirtualAddress(mdl);
    return (PUCHAR)address;
}

/* The one completion path of every request: unlocks and frees its data buffer's MDL, if it has
 * one, then completes it. */
void Fx2TestDrvCompleteData(PIRP irp, NTSTATUS status, ULONG_PTR bytes)
{
    PMDL mdl = (PMDL)FX2TESTDRV_IRP_MDL(irp);
    if (mdl != NULL) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        FX2TESTDRV_IRP_MDL(irp) = NULL;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? bytes : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}
