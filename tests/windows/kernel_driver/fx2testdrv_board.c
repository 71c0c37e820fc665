/* The simulated firmware inside the driver: the board model (model/fx2_board_model.h) for the
 * vendor requests, the image stream and the serial loopback, plus what only this driver has: the
 * log of the bytes sent to the serial port, and one armable fault per request kind, in terms of
 * the driver's results (see fx2testdrv_api.h). Every function here runs with the board lock held. */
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
    RtlZeroMemory(board->faults, sizeof(board->faults));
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

/* Returns the fault that applies to this request of the kind (none while requests are still to be
 * skipped) and disarms it once its repeats are used up. */
FX2TESTDRV_FAULT Fx2TestDrvTakeFault(FX2TESTDRV_BOARD *board, UCHAR kind)
{
    FX2TESTDRV_FAULT none;
    RtlZeroMemory(&none, sizeof(none));
    int index = Fx2TestDrvKindIndex(kind);
    if (index < 0)
        return none;
    FX2TESTDRV_FAULT *armed = &board->faults[index];
    if (armed->ucFault == FX2TESTDRV_FAULT_NONE)
        return none;
    if (armed->ucSkip > 0) {
        armed->ucSkip--;
        return none;
    }
    FX2TESTDRV_FAULT fault = *armed;
    if (armed->ucRepeat == 0)
        *armed = none;
    else if (armed->ucRepeat != FX2TESTDRV_REPEAT_ALWAYS)
        armed->ucRepeat--;
    return fault;
}

/* A vendor request the board handles: the model's answer (stall for what it does not know). */
BOOLEAN Fx2TestDrvVendorRequest(FX2TESTDRV_BOARD *board, const FX2TESTDRV_TRANSFER_BLOCK *block)
{
    Fx2ModelSetup setup;
    setup.bmRequestType = block->bmRequestType;
    setup.bRequest = block->bRequest;
    setup.wValue = block->wValue;
    setup.wIndex = block->wIndex;
    setup.wLength = block->wLength;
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
