/* The simulated firmware inside the driver: the board model (model/fx2_board_model.h) for the
 * vendor requests, the image stream, the serial loopback and the faults, plus what only this
 * driver has: the log of the bytes sent to the serial port. Every function here runs with the
 * board lock held. */
#include "fx2testdrv.h"

NTSTATUS Fx2TestDrvBoardInit(FX2TESTDRV_BOARD *board)
{
    RtlZeroMemory(board, sizeof(*board));
    board->log = ExAllocatePoolWithTag(NonPagedPool, FX2TESTDRV_SERIAL_LOG_SIZE, FX2TESTDRV_POOL_TAG);
    if (board->log == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Fx2TestDrvBoardReset(board);
    return STATUS_SUCCESS;
}

void Fx2TestDrvBoardFree(FX2TESTDRV_BOARD *board)
{
    if (board->log != NULL)
        ExFreePoolWithTag(board->log, FX2TESTDRV_POOL_TAG);
    board->log = NULL;
}

void Fx2TestDrvBoardReset(FX2TESTDRV_BOARD *board)
{
    Fx2ModelPowerUp(&board->model, NULL, NULL, NULL);
    board->logHead = board->logCount = 0;
    RtlZeroMemory(&board->stats, sizeof(board->stats));
    board->stats.cbSize = sizeof(board->stats);
}

int Fx2TestDrvKindIndex(UCHAR kind)
{
    if (kind == FX2TESTDRV_KIND_CONTROL)
        return 0;
    int data = FX2TESTDRV_DATA_INDEX(kind);
    return data < 0 ? -1 : data + 1;
}

BOOLEAN Fx2TestDrvArmFault(FX2TESTDRV_BOARD *board, const Fx2ModelFault *fault)
{
    if (Fx2TestDrvKindIndex(fault->endpoint) < 0)
        return FALSE;
    if (fault->kind == FX2_MODEL_FAULT_NONE) {
        Fx2ModelDisarmFaults(&board->model, fault->endpoint);
        return TRUE;
    }
    return Fx2ModelArmFault(&board->model, fault) == 0;
}

static Fx2ModelSetup SetupOf(const FX2TESTDRV_TRANSFER_BLOCK *block)
{
    Fx2ModelSetup setup;
    setup.bmRequestType = block->bmRequestType;
    setup.bRequest = block->bRequest;
    setup.wValue = block->wValue;
    setup.wIndex = block->wIndex;
    setup.wLength = block->wLength;
    return setup;
}

/* What a data request does, decided as it arrives (a fault due on its endpoint, the board gone). A
 * stall leaves the endpoint halted in the model; the board's host driver clears such a halt
 * itself, as the programs' own transports do, since its interface has no request for it. */
Fx2ModelPlan Fx2TestDrvStartData(FX2TESTDRV_BOARD *board, UCHAR endpoint, ULONG length)
{
    Fx2ModelPlan plan = Fx2ModelStartTransfer(&board->model, endpoint, length);
    if (plan.finishNow && plan.status == FX2_MODEL_STALL)
        Fx2ModelClearHalt(&board->model, endpoint);
    return plan;
}

Fx2ModelPlan Fx2TestDrvStartVendorRequest(FX2TESTDRV_BOARD *board, const FX2TESTDRV_TRANSFER_BLOCK *block)
{
    Fx2ModelSetup setup = SetupOf(block);
    return Fx2ModelStartControl(&board->model, &setup);
}

/* A vendor request the board handles: the model's answer (stall for what it does not know). The
 * interface carries vendor requests only; a standard one stalls rather than reach the firmware. */
BOOLEAN Fx2TestDrvVendorRequest(FX2TESTDRV_BOARD *board, const FX2TESTDRV_TRANSFER_BLOCK *block)
{
    if ((block->bmRequestType & 0x60u) != (FX2TESTDRV_VENDOR_REQUEST_TYPE & 0x60u))
        return FALSE;
    Fx2ModelSetup setup = SetupOf(block);
    size_t actual = 0;
    return Fx2ModelControl(&board->model, &setup, NULL, 0, &actual) == FX2_MODEL_OK;
}

/* Bytes for the serial port: they come back on the serial IN endpoint. Takes what the loopback
 * has room for and returns that count. */
ULONG Fx2TestDrvSerialWrite(FX2TESTDRV_BOARD *board, const UCHAR *data, ULONG length, BOOLEAN logIt)
{
    ULONG taken = (ULONG)Fx2ModelSerialWrite(&board->model, data, length);
    if (logIt) {
        for (ULONG i = 0; i < taken; ++i) {
            ULONG tail = (board->logHead + board->logCount) % FX2TESTDRV_SERIAL_LOG_SIZE;
            board->log[tail] = data[i];
            if (board->logCount < FX2TESTDRV_SERIAL_LOG_SIZE)
                ++board->logCount;
            else
                board->logHead = (board->logHead + 1) % FX2TESTDRV_SERIAL_LOG_SIZE; /* the oldest gives way */
        }
        board->stats.nSerialSent += taken;
    }
    return taken;
}

ULONG Fx2TestDrvSerialRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length)
{
    return (ULONG)Fx2ModelSerialRead(&board->model, data, length);
}

/* The image stream, as many bytes as the image requests armed; it runs on across requests and
 * reads. */
ULONG Fx2TestDrvImageRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length)
{
    uint64_t offset = 0;
    size_t n = Fx2ModelImageTake(&board->model, length, &offset);
    Fx2ModelImageFill(data, n, offset);
    return (ULONG)n;
}

ULONG Fx2TestDrvSerialLogCopy(const FX2TESTDRV_BOARD *board, PUCHAR out, ULONG length)
{
    ULONG n = length < board->logCount ? length : board->logCount;
    for (ULONG i = 0; i < n; ++i)
        out[i] = board->log[(board->logHead + i) % FX2TESTDRV_SERIAL_LOG_SIZE];
    return n;
}

/* Whether a request on this endpoint can be served now rather than wait. */
BOOLEAN Fx2TestDrvEndpointReady(const FX2TESTDRV_BOARD *board, UCHAR endpoint)
{
    switch (endpoint) {
    case FX2TESTDRV_EP_SERIAL_OUT:
        return Fx2ModelSerialRoom(&board->model) > 0;
    case FX2TESTDRV_EP_SERIAL_IN:
        return Fx2ModelSerialQueued(&board->model) > 0;
    case FX2TESTDRV_EP_IMAGE_IN:
        return Fx2ModelImageArmed(&board->model) > 0;
    default:
        return FALSE;
    }
}

/* What GET_STATE reports of the firmware. */
void Fx2TestDrvBoardState(const FX2TESTDRV_BOARD *board, FX2TESTDRV_STATE *state)
{
    uint64_t armed = Fx2ModelImageArmed(&board->model);
    state->nImageArmed = armed > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)armed;
    state->nImageNextWord = (USHORT)(Fx2ModelImageSent(&board->model) / FX2_IMAGE_WORD_SIZE);
    state->nSerialFifo = (ULONG)Fx2ModelSerialQueued(&board->model);
    state->wBaudReload = Fx2ModelBaudReload(&board->model);
}
