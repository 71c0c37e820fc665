/* What the model's own files share and no caller needs. */
#ifndef FX2_MODEL_INTERNAL_H
#define FX2_MODEL_INTERNAL_H

#include <stdint.h>

/* A setup packet's request type: the bits that tell a standard request from the others. */
#define TYPE_MASK 0x60u
#define TYPE_STANDARD 0x00u

/* The endpoint's bit in Fx2BoardModel::halted; 0 for an endpoint the board does not have. */
uint8_t Fx2ModelEndpointBit(uint8_t endpoint);

#endif /* FX2_MODEL_INTERNAL_H */
