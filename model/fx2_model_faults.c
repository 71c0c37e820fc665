/* The faults a test arms on the board, and what each transfer does when it starts: the board's
 * state (unplugged, a halted endpoint) first, then the fault due on its endpoint. */
#include "model/fx2_board_model.h"

#include "model/fx2_model_internal.h"

static int KnownEndpoint(uint8_t endpoint)
{
    return endpoint == FX2_EP_CONTROL || Fx2ModelEndpointBit(endpoint) != 0;
}

int Fx2ModelArmFault(Fx2BoardModel *model, const Fx2ModelFault *fault)
{
    if (fault->kind == FX2_MODEL_FAULT_NONE || fault->kind > FX2_MODEL_FAULT_CANCEL_IGNORED ||
        !KnownEndpoint(fault->endpoint) || fault->count == 0 || model->faultCount >= FX2_MODEL_MAX_FAULTS)
        return -1;
    model->faults[model->faultCount++] = *fault;
    return 0;
}

static void RemoveFault(Fx2BoardModel *model, uint32_t index)
{
    for (uint32_t i = index + 1; i < model->faultCount; ++i)
        model->faults[i - 1] = model->faults[i];
    --model->faultCount;
}

void Fx2ModelDisarmFaults(Fx2BoardModel *model, uint8_t endpoint)
{
    for (uint32_t i = model->faultCount; i > 0; --i) {
        if (model->faults[i - 1].endpoint == endpoint)
            RemoveFault(model, i - 1);
    }
}

unsigned Fx2ModelArmedFaults(const Fx2BoardModel *model, uint8_t endpoint)
{
    unsigned n = 0;
    for (uint32_t i = 0; i < model->faultCount; ++i)
        n += model->faults[i].endpoint == endpoint;
    return n;
}

/* One transfer on `endpoint` goes by: every fault there waiting for its turn counts it; the first
 * one due is taken (a cancel never honoured is taken as well, beside it). Returns the kind taken,
 * with the short limit in *bytes. */
static uint8_t TakeFault(Fx2BoardModel *model, uint8_t endpoint, uint32_t *bytes, uint8_t *ignoreCancel)
{
    uint8_t taken = FX2_MODEL_FAULT_NONE;
    uint32_t i = 0;
    while (i < model->faultCount) {
        Fx2ModelFault *fault = &model->faults[i];
        if (fault->endpoint != endpoint) {
            ++i;
            continue;
        }
        if (fault->after > 0) {
            --fault->after;
            ++i;
            continue;
        }
        int use = 0;
        if (fault->kind == FX2_MODEL_FAULT_CANCEL_IGNORED) {
            use = !*ignoreCancel;
            *ignoreCancel = 1;
        } else if (taken == FX2_MODEL_FAULT_NONE) {
            use = 1;
            taken = fault->kind;
            *bytes = fault->bytes;
        }
        if (use && fault->count != FX2_MODEL_FAULT_ALWAYS && --fault->count == 0) {
            RemoveFault(model, i);
            continue;
        }
        ++i;
    }
    return taken;
}

static Fx2ModelPlan Proceed(size_t length)
{
    Fx2ModelPlan plan;
    plan.finishNow = 0;
    plan.status = FX2_MODEL_OK;
    plan.hold = 0;
    plan.ignoreCancel = 0;
    plan.unplugged = 0;
    plan.limit = length;
    return plan;
}

static Fx2ModelPlan FinishNow(Fx2ModelStatus status)
{
    Fx2ModelPlan plan = Proceed(0);
    plan.finishNow = 1;
    plan.status = status;
    return plan;
}

/* What the fault taken does to a transfer on `endpoint` (FX2_EP_CONTROL: a vendor request, which
 * has no data stage, so that a short count, like an empty one, leaves it without effect). */
static Fx2ModelPlan Apply(Fx2BoardModel *model, uint8_t endpoint, size_t length, uint8_t kind, uint32_t bytes)
{
    Fx2ModelPlan plan = Proceed(length);
    switch (kind) {
    case FX2_MODEL_FAULT_HANG:
        plan.hold = 1;
        break;
    case FX2_MODEL_FAULT_SHORT:
        if (endpoint == FX2_EP_CONTROL)
            plan = FinishNow(FX2_MODEL_OK);
        else if (bytes < length)
            plan.limit = bytes;
        break;
    case FX2_MODEL_FAULT_ZERO:
        plan = FinishNow(FX2_MODEL_OK);
        break;
    case FX2_MODEL_FAULT_STALL:
        plan = FinishNow(FX2_MODEL_STALL);
        Fx2ModelHalt(model, endpoint); /* no effect on endpoint 0: a refused request */
        break;
    case FX2_MODEL_FAULT_TIMED_OUT:
        plan = FinishNow(FX2_MODEL_TIMED_OUT);
        break;
    case FX2_MODEL_FAULT_BABBLE:
        plan = FinishNow(FX2_MODEL_BABBLE);
        break;
    case FX2_MODEL_FAULT_UNPLUG:
        Fx2ModelUnplug(model);
        plan = FinishNow(FX2_MODEL_NO_DEVICE);
        plan.unplugged = 1;
        break;
    default:
        break;
    }
    return plan;
}

/* A transfer the board's state lets start: the fault due on its endpoint (if any) decides how it
 * goes, and whether its cancel is honoured. */
static Fx2ModelPlan StartWithFault(Fx2BoardModel *model, uint8_t endpoint, size_t length)
{
    uint32_t bytes = 0;
    uint8_t ignoreCancel = 0;
    const uint8_t kind = TakeFault(model, endpoint, &bytes, &ignoreCancel);
    Fx2ModelPlan plan = Apply(model, endpoint, length, kind, bytes);
    plan.ignoreCancel = ignoreCancel;
    return plan;
}

Fx2ModelPlan Fx2ModelStartTransfer(Fx2BoardModel *model, uint8_t endpoint, size_t length)
{
    if (!model->plugged)
        return FinishNow(FX2_MODEL_NO_DEVICE);
    if (Fx2ModelEndpointBit(endpoint) == 0 || Fx2ModelHalted(model, endpoint))
        return FinishNow(FX2_MODEL_STALL);
    return StartWithFault(model, endpoint, length);
}

Fx2ModelPlan Fx2ModelStartControl(Fx2BoardModel *model, const Fx2ModelSetup *setup)
{
    if (!model->plugged)
        return FinishNow(FX2_MODEL_NO_DEVICE);
    if ((setup->bmRequestType & TYPE_MASK) == TYPE_STANDARD)
        return Proceed(setup->wLength);
    return StartWithFault(model, FX2_EP_CONTROL, setup->wLength);
}
