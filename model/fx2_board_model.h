/* The board's firmware, written once: what it does with each request and transfer, with no idea of
 * when. The two vendor requests (0xB2 arms 2*N bytes of the image stream, 0xB4 takes the serial
 * rate), the image stream itself, the serial loopback and its capacity, the string descriptors,
 * the endpoint halt held until the host clears it, and the faults a test can arm.
 *
 * Plain C11 with no allocation and no calls into any system: the caller owns the state struct and
 * guards it, and decides when a transfer runs (at once, paced on a bus clock, inside a URB
 * emulation or inside a kernel driver). A stand-in asks the model, at each transfer's start, what
 * the transfer does (Fx2ModelStartTransfer), then moves its bytes through the model as its own
 * schedule allows (image, serial) or hands it the request (Fx2ModelControl). */
#ifndef FX2_BOARD_MODEL_H
#define FX2_BOARD_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/fx2_board_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes the serial loopback holds; a write beyond that waits for a read to make room. */
#define FX2_MODEL_SERIAL_CAPACITY 4096u
/* Faults armed at once, over all endpoints. */
#define FX2_MODEL_MAX_FAULTS 16u
/* A fault's count that never runs out. */
#define FX2_MODEL_FAULT_ALWAYS 0xFFFFFFFFu
/* Characters a string descriptor carries at most (its length is one byte). */
#define FX2_MODEL_STRING_MAX 126u

/* The string descriptor indices the board's device descriptor names. */
#define FX2_MODEL_STRING_LANGUAGES 0u
#define FX2_MODEL_STRING_MANUFACTURER 1u
#define FX2_MODEL_STRING_PRODUCT 2u
#define FX2_MODEL_STRING_SERIAL 3u

/* How a transfer ends, in the bus's terms; each stand-in maps these to its own. */
typedef enum Fx2ModelStatus {
    FX2_MODEL_OK = 0,        /* moved its bytes (a short count ends an IN transfer) */
    FX2_MODEL_STALL = 1,     /* the endpoint stalled, or the request was refused */
    FX2_MODEL_TIMED_OUT = 2, /* the board let the transfer run past its time */
    FX2_MODEL_BABBLE = 3,    /* the board sent more than the transfer asked for */
    FX2_MODEL_NO_DEVICE = 4  /* the board is unplugged */
} Fx2ModelStatus;

typedef enum Fx2ModelFaultKind {
    FX2_MODEL_FAULT_NONE = 0,
    FX2_MODEL_FAULT_HANG = 1,      /* never completes by itself; ends when cancelled */
    FX2_MODEL_FAULT_SHORT = 2,     /* moves at most `bytes` bytes */
    FX2_MODEL_FAULT_ZERO = 3,      /* completes at once with 0 bytes; a request has no effect */
    FX2_MODEL_FAULT_STALL = 4,     /* stalls at once; a bulk endpoint stays halted */
    FX2_MODEL_FAULT_TIMED_OUT = 5, /* completes at once as timed out */
    FX2_MODEL_FAULT_BABBLE = 6,    /* completes at once as babble */
    FX2_MODEL_FAULT_UNPLUG = 7,    /* the board is unplugged while the transfer is under way */
    /* A cancel of the transfer is never honoured: it runs on as if none came. Taken alongside
     * any other fault due on the same transfer. */
    FX2_MODEL_FAULT_CANCEL_IGNORED = 8
} Fx2ModelFaultKind;

typedef struct Fx2ModelFault {
    uint8_t kind;     /* Fx2ModelFaultKind */
    uint8_t endpoint; /* FX2_EP_CONTROL (vendor requests), 0x01, 0x81 or 0x82 */
    uint32_t after;   /* transfers there that pass first */
    uint32_t count;   /* transfers it then hits; FX2_MODEL_FAULT_ALWAYS: every one */
    uint32_t bytes;   /* FX2_MODEL_FAULT_SHORT: the most the transfer moves */
} Fx2ModelFault;

/* A control transfer's setup stage. */
typedef struct Fx2ModelSetup {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} Fx2ModelSetup;

/* What a transfer does, decided when it starts. */
typedef struct Fx2ModelPlan {
    /* Nonzero: it completes at once with `status` and no bytes, and has no other effect. */
    uint8_t finishNow;
    Fx2ModelStatus status;
    /* Nonzero: it stays pending until cancelled (a hang); nothing serves it. */
    uint8_t hold;
    /* Nonzero: a cancel of it is never honoured. */
    uint8_t ignoreCancel;
    /* Nonzero: this transfer unplugged the board: every transfer still pending ends with
     * FX2_MODEL_NO_DEVICE, this one too (finishNow is set). */
    uint8_t unplugged;
    /* Bytes it may move: its length, or less under a short fault. */
    size_t limit;
} Fx2ModelPlan;

/* The board from one power-up to the next. Every field is the model's; read it through the
 * functions below. */
typedef struct Fx2BoardModel {
    uint8_t plugged;
    uint8_t halted;   /* bit per bulk endpoint: 0x01, 0x81, 0x82 */
    uint8_t baudSet;
    uint16_t baudReload;
    uint64_t imageSent;  /* stream bytes handed out since power-up: the next one's offset */
    uint64_t imageArmed; /* stream bytes requested and not yet read */
    uint32_t serialHead;
    uint32_t serialCount;
    uint8_t serial[FX2_MODEL_SERIAL_CAPACITY];
    uint32_t faultCount;
    Fx2ModelFault faults[FX2_MODEL_MAX_FAULTS];
    const char *strings[4]; /* by descriptor index 1..3; the caller keeps the text alive */
} Fx2BoardModel;

/* Powers the board up: nothing armed, the loopback empty, no halt, no fault, the image stream
 * at word 0. The strings (may be NULL or empty: no such string) stay the caller's. */
void Fx2ModelPowerUp(Fx2BoardModel *model, const char *manufacturer, const char *product,
                     const char *serialNumber);
/* Pulls the board: it forgets what was armed and what the loopback held; every later transfer
 * ends with FX2_MODEL_NO_DEVICE. The caller ends the transfers it still holds the same way. */
void Fx2ModelUnplug(Fx2BoardModel *model);
int Fx2ModelPlugged(const Fx2BoardModel *model);

/* ---- Faults ---------------------------------------------------------------------------------- */
/* Arms a fault. Returns 0, or -1 for a kind or endpoint the board does not know, a count of 0, or
 * a full table. */
int Fx2ModelArmFault(Fx2BoardModel *model, const Fx2ModelFault *fault);
/* Disarms every fault aimed at `endpoint`. */
void Fx2ModelDisarmFaults(Fx2BoardModel *model, uint8_t endpoint);
/* Faults still armed (or waiting for their turn) at `endpoint`. */
unsigned Fx2ModelArmedFaults(const Fx2BoardModel *model, uint8_t endpoint);

/* ---- Transfers ------------------------------------------------------------------------------- */
/* A bulk transfer of `length` bytes on `endpoint` starts: what it does. Counts it toward the
 * faults of its endpoint. */
Fx2ModelPlan Fx2ModelStartTransfer(Fx2BoardModel *model, uint8_t endpoint, size_t length);
/* A control transfer starts: what it does. Faults aimed at FX2_EP_CONTROL hit vendor requests
 * only; the standard requests the model answers never meet one. */
Fx2ModelPlan Fx2ModelStartControl(Fx2BoardModel *model, const Fx2ModelSetup *setup);
/* The firmware handles a control request whose plan let it through: the vendor requests, string
 * descriptors, and the halt feature and status of its endpoints. A data stage from the board
 * goes into `data` (at most `length` bytes); `*actual` gets its size. Anything else stalls. */
Fx2ModelStatus Fx2ModelControl(Fx2BoardModel *model, const Fx2ModelSetup *setup, uint8_t *data,
                               size_t length, size_t *actual);

/* ---- Endpoint halt --------------------------------------------------------------------------- */
/* The endpoint stalls: every transfer there stalls until the host clears the halt
 * (CLEAR_FEATURE(ENDPOINT_HALT) through Fx2ModelControl, or Fx2ModelClearHalt). */
void Fx2ModelHalt(Fx2BoardModel *model, uint8_t endpoint);
void Fx2ModelClearHalt(Fx2BoardModel *model, uint8_t endpoint);
/* A bus reset or a new configuration or interface setting clears every halt. */
void Fx2ModelClearHalts(Fx2BoardModel *model);
int Fx2ModelHalted(const Fx2BoardModel *model, uint8_t endpoint);

/* ---- Image stream ---------------------------------------------------------------------------- */
/* Takes up to `wanted` bytes of what is armed; `*offset` gets the stream offset of the first.
 * Returns how many; the caller writes them (Fx2ModelImageFill) when it likes. */
size_t Fx2ModelImageTake(Fx2BoardModel *model, size_t wanted, uint64_t *offset);
/* Writes the stream bytes [offset, offset + length) into `out`. */
void Fx2ModelImageFill(uint8_t *out, size_t length, uint64_t offset);
uint64_t Fx2ModelImageArmed(const Fx2BoardModel *model);
uint64_t Fx2ModelImageSent(const Fx2BoardModel *model);

/* ---- Serial loopback ------------------------------------------------------------------------- */
/* Bytes from the host's serial endpoint: takes what fits and returns that count. */
size_t Fx2ModelSerialWrite(Fx2BoardModel *model, const uint8_t *data, size_t length);
/* Bytes back to the host, oldest first: returns how many. */
size_t Fx2ModelSerialRead(Fx2BoardModel *model, uint8_t *out, size_t length);
size_t Fx2ModelSerialQueued(const Fx2BoardModel *model);
size_t Fx2ModelSerialRoom(const Fx2BoardModel *model);

/* ---- Serial rate ----------------------------------------------------------------------------- */
/* The reload value 0xB4 set (0 before any). */
uint16_t Fx2ModelBaudReload(const Fx2BoardModel *model);
/* The rate in baud the reload stands for (384 MHz / ((65536 - reload) * 256)), 0 before any. */
uint32_t Fx2ModelBaudRate(const Fx2BoardModel *model);

#ifdef __cplusplus
}
#endif

#endif /* FX2_BOARD_MODEL_H */
