/* The simulated firmware: a serial port looped back through a FIFO, a counter image stream armed
 * by the image vendor request, and one armable fault per request kind. Every function here runs
 * with the board lock held. */
#include "fx2testdrv.h"

NTSTATUS Fx2TestDrvBoardInit(FX2TESTDRV_BOARD *board)
{
    RtlZeroMemory(board, sizeof(*board));
    board->fifo = ExAllocatePoolWithTag(NonPagedPool, FX2TESTDRV_SERIAL_FIFO_SIZE, FX2TESTDRV_POOL_TAG);
    board->log = ExAllocatePoolWithTag(NonPagedPool, FX2TESTDRV_SERIAL_LOG_SIZE, FX2TESTDRV_POOL_TAG);
    if (board->fifo == NULL || board->log == NULL) {
        Fx2TestDrvBoardFree(board);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Fx2TestDrvBoardReset(board);
    return STATUS_SUCCESS;
}

void Fx2TestDrvBoardFree(FX2TESTDRV_BOARD *board)
{
    if (board->fifo != NULL)
        ExFreePoolWithTag(board->fifo, FX2TESTDRV_POOL_TAG);
    if (board->log != NULL)
        ExFreePoolWithTag(board->log, FX2TESTDRV_POOL_TAG);
    board->fifo = NULL;
    board->log = NULL;
}

void Fx2TestDrvBoardReset(FX2TESTDRV_BOARD *board)
{
    board->fifoHead = board->fifoCount = 0;
    board->logHead = board->logCount = 0;
    board->imageArmed = 0;
    board->nextWord = 0;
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

static void RingPut(PUCHAR ring, ULONG size, ULONG *head, ULONG *count, const UCHAR *data, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        ULONG tail = (*head + *count) % size;
        ring[tail] = data[i];
        if (*count < size)
            ++*count;
        else
            *head = (*head + 1) % size; /* full: the oldest byte gives way */
    }
}

/* Bytes for the serial port: they come back on the serial IN endpoint. Takes what fits in the
 * FIFO and returns that count. */
ULONG Fx2TestDrvSerialWrite(FX2TESTDRV_BOARD *board, const UCHAR *data, ULONG length, BOOLEAN logIt)
{
    ULONG room = FX2TESTDRV_SERIAL_FIFO_SIZE - board->fifoCount;
    ULONG taken = length < room ? length : room;
    RingPut(board->fifo, FX2TESTDRV_SERIAL_FIFO_SIZE, &board->fifoHead, &board->fifoCount, data, taken);
    if (logIt) {
        RingPut(board->log, FX2TESTDRV_SERIAL_LOG_SIZE, &board->logHead, &board->logCount, data, taken);
        board->stats.nSerialSent += taken;
    }
    return taken;
}

ULONG Fx2TestDrvSerialRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length)
{
    ULONG n = length < board->fifoCount ? length : board->fifoCount;
    for (ULONG i = 0; i < n; ++i) {
        data[i] = board->fifo[board->fifoHead];
        board->fifoHead = (board->fifoHead + 1) % FX2TESTDRV_SERIAL_FIFO_SIZE;
    }
    board->fifoCount -= n;
    return n;
}

/* The image stream (Fx2ImageStreamByte), as many bytes as the image requests armed. The counter
 * runs on across requests and reads. */
ULONG Fx2TestDrvImageRead(FX2TESTDRV_BOARD *board, PUCHAR data, ULONG length)
{
    ULONG n = length < board->imageArmed ? length : board->imageArmed;
    /* The stream position in bytes decides whether a read starts on a word's high byte. */
    unsigned long long position = 2ull * board->nextWord + (board->imageArmed & 1u);
    for (ULONG i = 0; i < n; ++i) {
        data[i] = Fx2ImageStreamByte(position + i);
    }
    position += n;
    board->nextWord = (USHORT)(position / FX2_IMAGE_WORD_SIZE);
    board->imageArmed -= n;
    return n;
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
        return board->fifoCount < FX2TESTDRV_SERIAL_FIFO_SIZE;
    case FX2TESTDRV_EP_SERIAL_IN:
        return board->fifoCount > 0;
    case FX2TESTDRV_EP_IMAGE_IN:
        return board->imageArmed > 0;
    default:
        return FALSE;
    }
}
