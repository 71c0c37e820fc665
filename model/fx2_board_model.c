/* The board's firmware behaviour: power-up and unplug, the requests it answers on endpoint 0, the
 * endpoint halt, the image stream, the serial loopback and its rate. Faults and the start of a
 * transfer are in fx2_model_faults.c. */
#include "model/fx2_board_model.h"

#include "model/fx2_model_internal.h"

/* Standard requests and what they name. */
#define REQ_GET_STATUS 0x00u
#define REQ_CLEAR_FEATURE 0x01u
#define REQ_SET_FEATURE 0x03u
#define REQ_GET_DESCRIPTOR 0x06u
#define DESC_STRING 0x03u
#define FEATURE_ENDPOINT_HALT 0x00u
#define RECIPIENT_MASK 0x1Fu
#define RECIPIENT_DEVICE 0x00u
#define RECIPIENT_ENDPOINT 0x02u
#define DIRECTION_IN 0x80u
/* US English, the one language the board's strings are in. */
#define LANGUAGE_EN_US 0x0409u
/* The serial clock the reload value divides: rate = clock / ((65536 - reload) * 256). */
#define BAUD_CLOCK 384000000u

/* Maps an endpoint address to its own bit in `halted`. The 0 for an unknown address does double
   duty: callers test it to refuse the endpoint, and in Fx2ModelHalt and Fx2ModelClearHalt it
   changes no bit. */
uint8_t Fx2ModelEndpointBit(uint8_t endpoint)
{
    switch (endpoint) {
    case FX2_EP_SERIAL_OUT:
        return 1u;
    case FX2_EP_SERIAL_IN:
        return 2u;
    case FX2_EP_IMAGE_IN:
        return 4u;
    default:
        return 0u;
    }
}

void Fx2ModelPowerUp(Fx2BoardModel *model, const char *manufacturer, const char *product,
                     const char *serialNumber)
{
    /* The contents of `serial` and `faults` are left as they are: with serialCount and faultCount
       at 0, no function reads an old entry. */
    model->plugged = 1;
    model->halted = 0;
    model->baudSet = 0;
    model->baudReload = 0;
    model->imageSent = 0;
    model->imageArmed = 0;
    model->serialHead = 0;
    model->serialCount = 0;
    model->faultCount = 0;
    model->strings[0] = 0;
    model->strings[FX2_MODEL_STRING_MANUFACTURER] = manufacturer;
    model->strings[FX2_MODEL_STRING_PRODUCT] = product;
    model->strings[FX2_MODEL_STRING_SERIAL] = serialNumber;
}

void Fx2ModelUnplug(Fx2BoardModel *model)
{
    /* The halt bits, the baud reload, imageSent and the armed faults stay as they are here;
       Fx2ModelPowerUp resets them. */
    model->plugged = 0;
    model->imageArmed = 0;
    model->serialHead = 0;
    model->serialCount = 0;
}

int Fx2ModelPlugged(const Fx2BoardModel *model)
{
    return model->plugged != 0;
}

/* ---- Endpoint 0 -------------------------------------------------------------------------------- */

/* The string descriptor `index` in UTF-16LE (the text is taken as one byte a character), or -1
 * when the board has no such string. */
static int StringDescriptor(const Fx2BoardModel *model, uint8_t index, uint8_t *out, size_t length,
                            size_t *actual)
{
    uint8_t descriptor[2 + 2 * FX2_MODEL_STRING_MAX];
    size_t size = 0;
    if (index == FX2_MODEL_STRING_LANGUAGES) {
        descriptor[0] = 4;
        descriptor[1] = DESC_STRING;
        descriptor[2] = (uint8_t)(LANGUAGE_EN_US & 0xFFu);
        descriptor[3] = (uint8_t)(LANGUAGE_EN_US >> 8);
        size = 4;
    } else {
        const char *text = index <= FX2_MODEL_STRING_SERIAL ? model->strings[index] : 0;
        if (text == 0 || text[0] == '\0')
            return -1;
        size_t chars = 0;
        /* Stops at 126 characters, so a longer text is cut and the size, at most 254, fits the
           one-byte length field. "AB" gives chars = 2, a size of 6 and the bytes 06 03 41 00 42
           00. */
        while (text[chars] != '\0' && chars < FX2_MODEL_STRING_MAX) {
            descriptor[2 + 2 * chars] = (uint8_t)text[chars];
            descriptor[3 + 2 * chars] = 0;
            ++chars;
        }
        size = 2 + 2 * chars;
        descriptor[0] = (uint8_t)size;
        descriptor[1] = DESC_STRING;
    }
    /* A short buffer cuts the copy but not descriptor[0]: a host that asks for 2 bytes first still
       learns the full length, such as 6 for "AB", and can ask again. */
    size_t n = size < length ? size : length;
    for (size_t i = 0; i < n; ++i)
        out[i] = descriptor[i];
    *actual = n;
    return 0;
}

static Fx2ModelStatus StandardRequest(Fx2BoardModel *model, const Fx2ModelSetup *setup, uint8_t *data,
                                      size_t length, size_t *actual)
{
    const uint8_t recipient = setup->bmRequestType & RECIPIENT_MASK;
    const int in = (setup->bmRequestType & DIRECTION_IN) != 0;
    const uint8_t endpoint = (uint8_t)(setup->wIndex & 0xFFu);
    if (length > setup->wLength)
        length = setup->wLength;
    switch (setup->bRequest) {
    case REQ_GET_DESCRIPTOR:
        /* StringDescriptor comes last in the condition, so it writes only for a device-level
           string request. Its -1 for an absent string leads to the stall at the end. */
        if (in && recipient == RECIPIENT_DEVICE && (setup->wValue >> 8) == DESC_STRING &&
            StringDescriptor(model, (uint8_t)(setup->wValue & 0xFFu), data, length, actual) == 0)
            return FX2_MODEL_OK;
        break;
    case REQ_CLEAR_FEATURE:
    case REQ_SET_FEATURE:
        if (!in && recipient == RECIPIENT_ENDPOINT && setup->wValue == FEATURE_ENDPOINT_HALT &&
            Fx2ModelEndpointBit(endpoint) != 0) {
            if (setup->bRequest == REQ_SET_FEATURE)
                Fx2ModelHalt(model, endpoint);
            else
                Fx2ModelClearHalt(model, endpoint);
            return FX2_MODEL_OK;
        }
        break;
    case REQ_GET_STATUS:
        /* Endpoint 0 answers too: it is never halted. */
        if (in && recipient == RECIPIENT_ENDPOINT && length >= 2 &&
            (Fx2ModelEndpointBit(endpoint) != 0 || (endpoint & 0x7Fu) == FX2_EP_CONTROL)) {
            data[0] = (uint8_t)Fx2ModelHalted(model, endpoint);
            data[1] = 0;
            *actual = 2;
            return FX2_MODEL_OK;
        }
        break;
    default:
        break;
    }
    return FX2_MODEL_STALL;
}

/* Both vendor requests go host to device with no data stage; the rate request's wIndex is 0. */
static Fx2ModelStatus VendorRequest(Fx2BoardModel *model, const Fx2ModelSetup *setup)
{
    if (setup->bmRequestType != FX2_VENDOR_REQUEST_TYPE || setup->wLength != 0)
        return FX2_MODEL_STALL;
    switch (setup->bRequest) {
    case FX2_VR_IMAGE_REQUEST: {
        /* wIndex holds the upper 16 bits of the word count: wValue 0 with wIndex 1 asks for 65536
           words, which adds 131072 bytes to those still unread. The 64-bit type matters because
           the largest count, doubled, no longer fits 32 bits. */
        const uint64_t words = (uint64_t)setup->wValue | ((uint64_t)setup->wIndex << 16);
        model->imageArmed += FX2_IMAGE_WORD_SIZE * words;
        return FX2_MODEL_OK;
    }
    case FX2_VR_SET_BAUD:
        if (setup->wIndex != 0)
            return FX2_MODEL_STALL;
        /* A reload of 0 is a valid setting, so baudSet is what tells Fx2ModelBaudRate that a rate
           has been given. */
        model->baudReload = setup->wValue;
        model->baudSet = 1;
        return FX2_MODEL_OK;
    default:
        return FX2_MODEL_STALL;
    }
}

Fx2ModelStatus Fx2ModelControl(Fx2BoardModel *model, const Fx2ModelSetup *setup, uint8_t *data,
                               size_t length, size_t *actual)
{
    *actual = 0;
    /* Checked here as well as in Fx2ModelStartControl: the board may have been unplugged between
       the start and this call. */
    if (!model->plugged)
        return FX2_MODEL_NO_DEVICE;
    if ((setup->bmRequestType & TYPE_MASK) == TYPE_STANDARD)
        return StandardRequest(model, setup, data, length, actual);
    return VendorRequest(model, setup);
}

/* ---- Endpoint halt ----------------------------------------------------------------------------- */

void Fx2ModelHalt(Fx2BoardModel *model, uint8_t endpoint)
{
    model->halted |= Fx2ModelEndpointBit(endpoint);
}

void Fx2ModelClearHalt(Fx2BoardModel *model, uint8_t endpoint)
{
    model->halted &= (uint8_t)~Fx2ModelEndpointBit(endpoint);
}

void Fx2ModelClearHalts(Fx2BoardModel *model)
{
    model->halted = 0;
}

int Fx2ModelHalted(const Fx2BoardModel *model, uint8_t endpoint)
{
    const uint8_t bit = Fx2ModelEndpointBit(endpoint);
    return bit != 0 && (model->halted & bit) != 0;
}

/* ---- Image stream ------------------------------------------------------------------------------ */

size_t Fx2ModelImageTake(Fx2BoardModel *model, size_t wanted, uint64_t *offset)
{
    /* The comparison is made in 64 bits, so an armed count beyond size_t is not cut; the cast is
       reached only when imageArmed is no larger than `wanted`. */
    const size_t n = (uint64_t)wanted < model->imageArmed ? wanted : (size_t)model->imageArmed;
    *offset = model->imageSent;
    /* Bytes move from armed to sent at once, before the caller writes them, so the next take
       starts where this one ends. With 1000 armed on a fresh stream, taking 512 gives offset 0 and
       leaves 488; asking for 512 again yields those 488 at offset 512. */
    model->imageSent += n;
    model->imageArmed -= n;
    return n;
}

void Fx2ModelImageFill(uint8_t *out, size_t length, uint64_t offset)
{
    /* The start may fall in mid-word, as a take can have an odd length. Offset 3 with length 4
       writes the high half of word 1, both halves of word 2 and the low half of word 3. */
    size_t i = 0;
    if (length > 0 && offset % FX2_IMAGE_WORD_SIZE != 0) { /* the high half of a split word */
        out[i++] = Fx2ImageStreamByte(offset);
    }
    /* Whole words: the counter's low half, then its high half. */
    uint16_t word = (uint16_t)((offset + i) / FX2_IMAGE_WORD_SIZE);
    /* `word` is 16 bits wide and wraps from 65535 to 0, so the pattern repeats after 131072 bytes.
       Testing i + 1 < length also holds for a length of 0, where length - 1 would wrap. */
    for (; i + 1 < length; i += 2, ++word) {
        out[i] = (uint8_t)(word & 0xFFu);
        out[i + 1] = (uint8_t)(word >> 8);
    }
    if (i < length)
        out[i] = (uint8_t)(word & 0xFFu);
}

uint64_t Fx2ModelImageArmed(const Fx2BoardModel *model)
{
    return model->imageArmed;
}

uint64_t Fx2ModelImageSent(const Fx2BoardModel *model)
{
    return model->imageSent;
}

/* ---- Serial loopback --------------------------------------------------------------------------- */

size_t Fx2ModelSerialWrite(Fx2BoardModel *model, const uint8_t *data, size_t length)
{
    const size_t room = FX2_MODEL_SERIAL_CAPACITY - model->serialCount;
    const size_t n = length < room ? length : room;
    for (size_t i = 0; i < n; ++i) {
        /* The tail is derived from head and count, so it needs no field. With head 4090 and count
           10 the byte goes to index 4. n is capped by the room, so unread bytes are never
           overwritten. */
        model->serial[(model->serialHead + model->serialCount) % FX2_MODEL_SERIAL_CAPACITY] = data[i];
        ++model->serialCount;
    }
    return n;
}

size_t Fx2ModelSerialRead(Fx2BoardModel *model, uint8_t *out, size_t length)
{
    const size_t n = length < model->serialCount ? length : model->serialCount;
    for (size_t i = 0; i < n; ++i) {
        out[i] = model->serial[model->serialHead];
        model->serialHead = (model->serialHead + 1) % FX2_MODEL_SERIAL_CAPACITY;
    }
    model->serialCount -= (uint32_t)n;
    return n;
}

size_t Fx2ModelSerialQueued(const Fx2BoardModel *model)
{
    return model->serialCount;
}

size_t Fx2ModelSerialRoom(const Fx2BoardModel *model)
{
    return FX2_MODEL_SERIAL_CAPACITY - model->serialCount;
}

/* ---- Serial rate ------------------------------------------------------------------------------- */

uint16_t Fx2ModelBaudReload(const Fx2BoardModel *model)
{
    return model->baudReload;
}

uint32_t Fx2ModelBaudRate(const Fx2BoardModel *model)
{
    if (!model->baudSet)
        return 0;
    /* The reload is 16 bits, so the divisor lies between 256 and 65536 * 256 and is never 0. A
       reload of 65523 leaves 13, and 384000000 / 3328 gives 115384 after truncation. */
    return BAUD_CLOCK / ((65536u - model->baudReload) * 256u);
}
