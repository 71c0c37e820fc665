/* IRP_MJ_DEVICE_CONTROL: the board's four control codes and the private test codes. Every record
 * size is checked first; a request of the wrong size fails at once and changes no board state. */
#include "fx2testdrv.h"

static NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    Fx2TestDrvCompleteData(irp, status, information);
    return status;
}

/* Fails a request that carries a wrong size, endpoint or code; only the rejection is counted. */
static NTSTATUS Reject(FX2TESTDRV_DEVICE *dev, PIRP irp, NTSTATUS status)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.nRejected++;
    KeReleaseSpinLock(&dev->boardLock, irql);
    return Finish(irp, status, 0);
}

static NTSTATUS Stall(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.nStalled++;
    KeReleaseSpinLock(&dev->boardLock, irql);
    return Finish(irp, STATUS_UNSUCCESSFUL, 0);
}

/* The board sent more than the request could take: the bus ends the transfer in error. As a
 * bus driver reports it, after the transfer ran: the request pends and then completes, so the
 * caller's completion record carries the status. */
static NTSTATUS Babble(PIRP irp)
{
    IoMarkIrpPending(irp);
    Finish(irp, STATUS_DATA_OVERRUN, 0);
    return STATUS_PENDING;
}

/* The endpoint word a waiting request carries: its endpoint and how the board treats it. */
static PVOID EndpointWord(UCHAR endpoint, const Fx2ModelPlan *plan)
{
    ULONG_PTR word = endpoint;
    if (plan->hold)
        word |= FX2TESTDRV_IRP_HUNG;
    if (plan->ignoreCancel)
        word |= FX2TESTDRV_IRP_NO_CANCEL;
    return (PVOID)word;
}

/* The board is gone: every waiting request ends as a request to a disconnected device does. */
static void EndAllUnplugged(FX2TESTDRV_DEVICE *dev)
{
    FX2TESTDRV_MATCH all = {TRUE, FALSE, FALSE, 0, NULL};
    Fx2TestDrvQueueEndAll(dev, &all, STATUS_DEVICE_NOT_CONNECTED);
}

/* A request the board model ends as it arrives, with the driver status for the model's. */
static NTSTATUS FinishByModel(FX2TESTDRV_DEVICE *dev, PIRP irp, const Fx2ModelPlan *plan)
{
    switch (plan->status) {
    case FX2_MODEL_OK:
        return Finish(irp, STATUS_SUCCESS, 0); /* an empty answer; a vendor request had no effect */
    case FX2_MODEL_STALL:
        return Stall(dev, irp);
    case FX2_MODEL_TIMED_OUT:
        return Finish(irp, STATUS_IO_TIMEOUT, 0);
    case FX2_MODEL_BABBLE:
        return Babble(irp);
    case FX2_MODEL_NO_DEVICE:
    default:
        if (plan->unplugged)
            EndAllUnplugged(dev);
        return Finish(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    }
}

/* Serves waiting data requests of one endpoint while the board can; returns whether any was. */
static BOOLEAN ServeEndpoint(FX2TESTDRV_DEVICE *dev, UCHAR endpoint)
{
    FX2TESTDRV_MATCH match = {FALSE, TRUE, FALSE, endpoint, NULL};
    BOOLEAN served = FALSE;
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&dev->boardLock, &irql);
        PIRP irp = Fx2TestDrvEndpointReady(&dev->board, endpoint) ? Fx2TestDrvQueueRemoveNext(dev, &match) : NULL;
        if (irp == NULL) {
            KeReleaseSpinLock(&dev->boardLock, irql);
            return served;
        }
        ULONG limit = (ULONG)(ULONG_PTR)FX2TESTDRV_IRP_LIMIT(irp);
        PUCHAR data = Fx2TestDrvDataAddress(irp);
        ULONG moved = 0;
        NTSTATUS status = STATUS_SUCCESS;
        if (data == NULL)
            status = STATUS_INSUFFICIENT_RESOURCES;
        else if (endpoint == FX2TESTDRV_EP_SERIAL_OUT)
            moved = Fx2TestDrvSerialWrite(&dev->board, data, limit, TRUE);
        else if (endpoint == FX2TESTDRV_EP_SERIAL_IN)
            moved = Fx2TestDrvSerialRead(&dev->board, data, limit);
        else
            moved = Fx2TestDrvImageRead(&dev->board, data, limit);
        KeReleaseSpinLock(&dev->boardLock, irql);
        Fx2TestDrvCompleteData(irp, status, moved);
        served = TRUE;
    }
}

/* A write fills the FIFO that reads drain, so serving one endpoint can unblock another. */
static void ServeAll(FX2TESTDRV_DEVICE *dev)
{
    BOOLEAN progress;
    do {
        progress = ServeEndpoint(dev, FX2TESTDRV_EP_SERIAL_OUT);
        progress |= ServeEndpoint(dev, FX2TESTDRV_EP_SERIAL_IN);
        progress |= ServeEndpoint(dev, FX2TESTDRV_EP_IMAGE_IN);
    } while (progress);
}

static NTSTATUS Ep0Transfer(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    FX2TESTDRV_BOARD *board = &dev->board;
    board->stats.nEp0Requests++;
    if (inLength != FX2TESTDRV_TRANSFER_BLOCK_SIZE || outLength != FX2TESTDRV_TRANSFER_BLOCK_SIZE) {
        KeReleaseSpinLock(&dev->boardLock, irql);
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    }
    FX2TESTDRV_TRANSFER_BLOCK block;
    RtlCopyMemory(&block, irp->AssociatedIrp.SystemBuffer, sizeof(block));
    board->stats.lastEp0 = block;
    board->stats.bSeenEp0 = 1;
    Fx2ModelPlan plan = Fx2TestDrvStartVendorRequest(board, &block);
    KeReleaseSpinLock(&dev->boardLock, irql);

    FX2TESTDRV_IRP_MDL(irp) = NULL;
    if (plan.hold) {
        /* Held until cancelled (if the board honours that), aborted, reset or closed. */
        FX2TESTDRV_IRP_ENDPOINT(irp) = EndpointWord(FX2TESTDRV_EP_CONTROL, &plan);
        IoMarkIrpPending(irp);
        Fx2TestDrvQueueInsert(dev, irp);
        return STATUS_PENDING;
    }
    if (plan.finishNow)
        return FinishByModel(dev, irp, &plan);

    /* The board model decodes the request; what it does not know stalls. */
    KeAcquireSpinLock(&dev->boardLock, &irql);
    BOOLEAN handled = Fx2TestDrvVendorRequest(board, &block);
    KeReleaseSpinLock(&dev->boardLock, irql);
    if (!handled)
        return Stall(dev, irp);
    ServeAll(dev);
    /* The output buffer is the input buffer: the block goes back as it came. */
    return Finish(irp, STATUS_SUCCESS, FX2TESTDRV_TRANSFER_BLOCK_SIZE);
}

static NTSTATUS DataTransfer(FX2TESTDRV_DEVICE *dev, PIRP irp, PIO_STACK_LOCATION stack)
{
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void *input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    /* METHOD_NEITHER: both buffers are the caller's; the block is copied here, in the caller's
     * context, and the data buffer is locked before the request can wait. */
    if (inLength != FX2TESTDRV_TRANSFER_BLOCK_SIZE || input == NULL ||
        !Fx2TestDrvUserRangeValid(irp, input, inLength))
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    FX2TESTDRV_TRANSFER_BLOCK block;
    RtlCopyMemory(&block, input, sizeof(block));
    UCHAR endpoint = block.ucEndpointAddress;
    int index = FX2TESTDRV_DATA_INDEX(endpoint);
    if (index < 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);

    NTSTATUS status = Fx2TestDrvLockUserBuffer(irp, irp->UserBuffer, outLength, (endpoint & 0x80) != 0);
    if (!NT_SUCCESS(status))
        return Reject(dev, irp, status);

    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.nDataRequests[index]++;
    dev->board.stats.lastData = block;
    dev->board.stats.bSeenData = 1;
    Fx2ModelPlan plan = Fx2TestDrvStartData(&dev->board, endpoint, outLength);
    KeReleaseSpinLock(&dev->boardLock, irql);

    if (plan.finishNow)
        return FinishByModel(dev, irp, &plan);
    FX2TESTDRV_IRP_ENDPOINT(irp) = EndpointWord(endpoint, &plan);
    FX2TESTDRV_IRP_LIMIT(irp) = (PVOID)plan.limit;
    if (plan.limit == 0 && !plan.hold)
        return Finish(irp, STATUS_SUCCESS, 0);
    /* Queue behind the requests already waiting on the endpoint, then serve what the board can;
     * this request may well be completed before the dispatch routine returns. */
    IoMarkIrpPending(irp);
    Fx2TestDrvQueueInsert(dev, irp);
    ServeAll(dev);
    return STATUS_PENDING;
}

static NTSTATUS SetTransferSize(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.nSetSizeRequests++;
    FX2TESTDRV_TRANSFER_SIZE_INFO info;
    int index = -1;
    if (inLength == FX2TESTDRV_TRANSFER_SIZE_INFO_SIZE && outLength == FX2TESTDRV_TRANSFER_SIZE_INFO_SIZE) {
        RtlCopyMemory(&info, irp->AssociatedIrp.SystemBuffer, sizeof(info));
        index = FX2TESTDRV_DATA_INDEX(info.ucEndpointAddress);
    }
    if (index < 0) {
        KeReleaseSpinLock(&dev->boardLock, irql);
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    }
    dev->board.stats.lastSize = info;
    dev->board.stats.bSeenSize = 1;
    dev->board.stats.dwTransferSize[index] = info.dwTransferSize;
    KeReleaseSpinLock(&dev->boardLock, irql);
    return Finish(irp, STATUS_SUCCESS, FX2TESTDRV_TRANSFER_SIZE_INFO_SIZE);
}

static NTSTATUS AbortPipe(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.nAbortRequests++;
    KeReleaseSpinLock(&dev->boardLock, irql);
    if (inLength != 1 || outLength != 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    UCHAR endpoint = *(const UCHAR *)irp->AssociatedIrp.SystemBuffer;
    if (Fx2TestDrvKindIndex(endpoint) < 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    KeAcquireSpinLock(&dev->boardLock, &irql);
    dev->board.stats.ucLastAbort = endpoint;
    KeReleaseSpinLock(&dev->boardLock, irql);
    /* An abort cancels: a request whose cancel the board never honours runs on. */
    FX2TESTDRV_MATCH match = {FALSE, FALSE, TRUE, endpoint, NULL};
    Fx2TestDrvQueueCancelAll(dev, &match);
    return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS Reset(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    if (inLength != 0 || outLength != 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    FX2TESTDRV_MATCH all = {TRUE, FALSE, FALSE, 0, NULL};
    Fx2TestDrvQueueCancelAll(dev, &all);
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    Fx2TestDrvBoardReset(&dev->board);
    InterlockedExchange(&dev->nCancelled, 0);
    KeReleaseSpinLock(&dev->boardLock, irql);
    return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS SetFault(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    if (inLength != sizeof(Fx2ModelFault) || outLength != 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    Fx2ModelFault fault;
    RtlCopyMemory(&fault, irp->AssociatedIrp.SystemBuffer, sizeof(fault));
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    BOOLEAN armed = Fx2TestDrvArmFault(&dev->board, &fault);
    KeReleaseSpinLock(&dev->boardLock, irql);
    if (!armed)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS GetState(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    if (inLength != 0 || outLength != sizeof(FX2TESTDRV_STATE))
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    FX2TESTDRV_STATE state = dev->board.stats;
    Fx2TestDrvBoardState(&dev->board, &state);
    KeReleaseSpinLock(&dev->boardLock, irql);
    KeAcquireSpinLock(&dev->queueLock, &irql);
    state.nPending = dev->nPending;
    KeReleaseSpinLock(&dev->queueLock, irql);
    state.nOpen = (ULONG)dev->nOpen;
    state.nCancelled = (ULONG)dev->nCancelled;
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, &state, sizeof(state));
    return Finish(irp, STATUS_SUCCESS, sizeof(state));
}

static NTSTATUS GetSerialLog(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    if (inLength != 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    ULONG n = Fx2TestDrvSerialLogCopy(&dev->board, irp->AssociatedIrp.SystemBuffer, outLength);
    KeReleaseSpinLock(&dev->boardLock, irql);
    return Finish(irp, STATUS_SUCCESS, n);
}

static NTSTATUS FeedSerialIn(FX2TESTDRV_DEVICE *dev, PIRP irp, ULONG inLength, ULONG outLength)
{
    if (outLength != 0)
        return Reject(dev, irp, STATUS_INVALID_PARAMETER);
    KIRQL irql;
    KeAcquireSpinLock(&dev->boardLock, &irql);
    BOOLEAN fits = inLength <= Fx2ModelSerialRoom(&dev->board.model);
    if (fits)
        Fx2TestDrvSerialWrite(&dev->board, irp->AssociatedIrp.SystemBuffer, inLength, FALSE);
    KeReleaseSpinLock(&dev->boardLock, irql);
    if (!fits)
        return Reject(dev, irp, STATUS_BUFFER_OVERFLOW);
    ServeAll(dev);
    return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Fx2TestDrvDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    FX2TESTDRV_IRP_MDL(irp) = NULL;
    switch (code) {
    case FX2TESTDRV_CTL_EP0_TRANSFER:
        return Ep0Transfer(dev, irp, in, out);
    case FX2TESTDRV_CTL_DATA_TRANSFER:
        return DataTransfer(dev, irp, stack);
    case FX2TESTDRV_CTL_SET_TRANSFER_SIZE:
        return SetTransferSize(dev, irp, in, out);
    case FX2TESTDRV_CTL_ABORT_PIPE:
        return AbortPipe(dev, irp, in, out);
    case FX2TESTDRV_CTL_RESET:
        return Reset(dev, irp, in, out);
    case FX2TESTDRV_CTL_SET_FAULT:
        return SetFault(dev, irp, in, out);
    case FX2TESTDRV_CTL_GET_STATE:
        return GetState(dev, irp, in, out);
    case FX2TESTDRV_CTL_GET_SERIAL_LOG:
        return GetSerialLog(dev, irp, in, out);
    case FX2TESTDRV_CTL_FEED_SERIAL_IN:
        return FeedSerialIn(dev, irp, in, out);
    default:
        return Reject(dev, irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}
