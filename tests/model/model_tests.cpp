// The board model's behaviour, once, in tables: what each request and transfer does, the image
// stream, the loopback, the strings, the halt and every fault. The stand-ins' own tests cover only
// how they carry this onto their bus. The image fill is checked beside the simulated board's fast
// fill, over one table (tests/userdriver/sim_firmware_tests.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/fx2_board_model.h"

namespace {

constexpr std::uint8_t kControl = FX2_EP_CONTROL;
constexpr std::uint8_t kSerialOut = FX2_EP_SERIAL_OUT;
constexpr std::uint8_t kSerialIn = FX2_EP_SERIAL_IN;
constexpr std::uint8_t kImageIn = FX2_EP_IMAGE_IN;

// The model arms two bytes for each word asked for. 3 words travel as wValue 3, wIndex 0 and arm 6
// bytes; 0x80000 words travel as wValue 0, wIndex 8 and arm 1 MiB.
Fx2ModelSetup ImageRequest(std::uint32_t words) {
    return {0x40, 0xB2, static_cast<std::uint16_t>(words & 0xFFFF), static_cast<std::uint16_t>(words >> 16), 0};
}

class ModelTest : public ::testing::Test {
protected:
    // These three strings are descriptors 1 to 3. A test that powers the model up again with null
    // pointers starts from a fresh board without them.
    ModelTest() { Fx2ModelPowerUp(&model, "fx2test", "FX2 test board", "A1B2C3"); }

    // Carries a request out through Fx2ModelControl directly, without asking Fx2ModelStartControl
    // for a plan first; tests of faults on endpoint 0 make that call themselves. `data` is sized
    // to wLength for the call and then cut to what the model returned, so a test can compare the
    // whole vector, and a refused request leaves it empty.
    Fx2ModelStatus Control(const Fx2ModelSetup& setup, std::vector<std::uint8_t>* data = nullptr) {
        std::vector<std::uint8_t> scratch(setup.wLength);
        std::vector<std::uint8_t>& buffer = data != nullptr ? *data : scratch;
        buffer.resize(setup.wLength);
        std::size_t actual = 0;
        const Fx2ModelStatus status = Fx2ModelControl(&model, &setup, buffer.data(), buffer.size(), &actual);
        buffer.resize(actual);
        return status;
    }
    void Arm(Fx2ModelFaultKind kind, std::uint8_t endpoint, std::uint32_t count = 1, std::uint32_t after = 0,
             std::uint32_t bytes = 0) {
        // The struct has `after` before `count`, the reverse of this helper's parameters. Passing
        // them on in parameter order would compile and arm a different fault.
        const Fx2ModelFault fault{static_cast<std::uint8_t>(kind), endpoint, after, count, bytes};
        // A failed ASSERT leaves only this helper; the test that called it goes on and is marked
        // as failed.
        ASSERT_EQ(Fx2ModelArmFault(&model, &fault), 0);
    }
    // Reading takes two steps. Fx2ModelImageTake uses up at most `wanted` of the armed bytes and
    // gives their offset in the stream; Fx2ModelImageFill then makes the bytes from that offset
    // alone, without the model. The vector is as long as what was taken, so a short read shows in
    // its size.
    std::vector<std::uint8_t> ReadImage(std::size_t wanted) {
        std::uint64_t offset = 0;
        const std::size_t n = Fx2ModelImageTake(&model, wanted, &offset);
        std::vector<std::uint8_t> bytes(n);
        Fx2ModelImageFill(bytes.data(), n, offset);
        return bytes;
    }

    Fx2BoardModel model{};
};

TEST_F(ModelTest, VendorRequests) {
    struct Case {
        const char* name;
        Fx2ModelSetup setup;
        Fx2ModelStatus status;
        std::uint64_t armed;      // image bytes armed after it
        std::uint16_t reload;     // rate reload after it
    };
    // The refused rows stay close to accepted ones, with a wIndex on the rate, a data stage,
    // another direction or recipient, or a neighbouring request number, so each shows that the
    // model checks that field. They expect 0 armed bytes and reload 0, as a stalled request must
    // change nothing. The largest count arms 0x1FFFFFFFE bytes, which no longer fits 32 bits.
    const Case cases[] = {
        {"image, 3 words", ImageRequest(3), FX2_MODEL_OK, 6, 0},
        {"image, 1 MiB: the count's high half in wIndex", {0x40, 0xB2, 0x0000, 0x0008, 0}, FX2_MODEL_OK,
         0x100000, 0},
        {"image, the largest count", ImageRequest(0xFFFFFFFF), FX2_MODEL_OK, 2 * 0xFFFFFFFFull, 0},
        {"image, 0 words", ImageRequest(0), FX2_MODEL_OK, 0, 0},
        {"rate 9600", {0x40, 0xB4, 0xFF64, 0, 0}, FX2_MODEL_OK, 0, 0xFF64},
        {"rate with wIndex", {0x40, 0xB4, 0xFF64, 1, 0}, FX2_MODEL_STALL, 0, 0},
        {"image with a data stage", {0x40, 0xB2, 8, 0, 2}, FX2_MODEL_STALL, 0, 0},
        {"image, device to host", {0xC0, 0xB2, 8, 0, 0}, FX2_MODEL_STALL, 0, 0},
        {"image, to the interface", {0x41, 0xB2, 8, 0, 0}, FX2_MODEL_STALL, 0, 0},
        {"not a request of the board", {0x40, 0xB3, 8, 0, 0}, FX2_MODEL_STALL, 0, 0},
        {"class request", {0x21, 0x20, 0, 0, 0}, FX2_MODEL_STALL, 0, 0},
        {"SET_CONFIGURATION, not the model's", {0x00, 0x09, 1, 0, 0}, FX2_MODEL_STALL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board for each row, or the armed bytes and the reload of one row would show up
        // in the next.
        Fx2ModelPowerUp(&model, nullptr, nullptr, nullptr);
        EXPECT_EQ(Control(c.setup), c.status);
        EXPECT_EQ(Fx2ModelImageArmed(&model), c.armed);
        EXPECT_EQ(Fx2ModelBaudReload(&model), c.reload);
    }
}

TEST_F(ModelTest, TheRateIsWhatTheReloadStandsFor) {
    EXPECT_EQ(Fx2ModelBaudRate(&model), 0u);  // none set yet
    const struct {
        std::uint16_t reload;
        // The rows agree with 1500000 / (65536 - reload), rounded down. 0xFF64 is 156 below 65536,
        // which gives 9615; 0xFFF3 is 13 below and gives 115384; reload 0 divides by the full
        // 65536 and gives 22.
        std::uint32_t rate;
    } cases[] = {{0xFB1E, 1200}, {0xFF64, 9615}, {0xFFF3, 115384}, {0xFFFD, 500000}, {0x0000, 22}};
    for (const auto& c : cases) {
        ASSERT_EQ(Control({0x40, 0xB4, c.reload, 0, 0}), FX2_MODEL_OK);
        EXPECT_EQ(Fx2ModelBaudRate(&model), c.rate) << std::hex << c.reload;
    }
}

TEST_F(ModelTest, TheImageStreamRunsOnAcrossRequestsAndReads) {
    ASSERT_EQ(Control(ImageRequest(3)), FX2_MODEL_OK);
    // Three words are the six bytes 0 0 1 0 2 0. Reading five of them stops in the middle of word
    // 2, so the next read has to start at an odd offset, with that word's high byte.
    EXPECT_EQ(ReadImage(5), (std::vector<std::uint8_t>{0, 0, 1, 0, 2}));
    EXPECT_EQ(ReadImage(100), (std::vector<std::uint8_t>{0}));  // the one byte left: a short read
    EXPECT_TRUE(ReadImage(100).empty());                          // nothing armed
    ASSERT_EQ(Control(ImageRequest(2)), FX2_MODEL_OK);
    // The new request goes on at offset 6, which is word 3. Neither a request nor running dry sets
    // the counter back.
    EXPECT_EQ(ReadImage(4), (std::vector<std::uint8_t>{3, 0, 4, 0}));
    // Counts over both requests: 6 bytes of the first and 4 of the second.
    EXPECT_EQ(Fx2ModelImageSent(&model), 10u);
    EXPECT_EQ(Fx2ModelImageArmed(&model), 0u);
}

TEST_F(ModelTest, TheLoopbackGivesBackWhatItTookInOrderUpToItsCapacity) {
    std::vector<std::uint8_t> sent(FX2_MODEL_SERIAL_CAPACITY + 100);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The second term keeps the pattern from repeating every 256 bytes, so a block in the
        // wrong place does not compare equal.
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    // Full: the rest waits for room.
    EXPECT_EQ(Fx2ModelSerialWrite(&model, sent.data(), sent.size()), FX2_MODEL_SERIAL_CAPACITY);
    EXPECT_EQ(Fx2ModelSerialRoom(&model), 0u);
    // A full ring takes nothing and says so by returning 0; nothing already queued is overwritten.
    EXPECT_EQ(Fx2ModelSerialWrite(&model, sent.data(), 1), 0u);

    // A read makes room; the next write goes round the end of the ring.
    std::vector<std::uint8_t> received(sent.size());
    EXPECT_EQ(Fx2ModelSerialRead(&model, received.data(), 1000), 1000u);
    EXPECT_EQ(Fx2ModelSerialWrite(&model, sent.data() + FX2_MODEL_SERIAL_CAPACITY, 100), 100u);
    // The full ring lost 1000 bytes and gained 100. That is also sent.size() - 1000, the count the
    // last read has to deliver.
    EXPECT_EQ(Fx2ModelSerialQueued(&model), FX2_MODEL_SERIAL_CAPACITY - 900);
    EXPECT_EQ(Fx2ModelSerialRead(&model, received.data() + 1000, sent.size()), sent.size() - 1000);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(Fx2ModelSerialRead(&model, received.data(), 10), 0u);  // empty
}

TEST_F(ModelTest, StringDescriptors) {
    struct Case {
        const char* name;
        // The descriptor type in the high byte, 3 for a string, and the string's index in the low
        // one.
        std::uint16_t wValue;
        std::uint16_t wLength;
        Fx2ModelStatus status;
        std::vector<std::uint8_t> bytes;
    };
    // A descriptor starts with its own length and the type 3, followed by UTF-16LE characters:
    // seven of them give 2 + 7 * 2 = 16. Index 0 holds the language codes instead, here 0x0409.
    // When only 2 bytes are asked for, the first still tells the full length, 14, so a host can
    // ask again with the right size.
    const Case cases[] = {
        {"languages", 0x0300, 255, FX2_MODEL_OK, {4, 3, 0x09, 0x04}},
        {"manufacturer", 0x0301, 255, FX2_MODEL_OK, {16, 3, 'f', 0, 'x', 0, '2', 0, 't', 0, 'e', 0, 's', 0, 't', 0}},
        {"serial number", 0x0303, 255, FX2_MODEL_OK, {14, 3, 'A', 0, '1', 0, 'B', 0, '2', 0, 'C', 0, '3', 0}},
        {"the length asked for first", 0x0303, 2, FX2_MODEL_OK, {14, 3}},
        {"no such string", 0x0304, 255, FX2_MODEL_STALL, {}},
        {"not a string", 0x0900, 255, FX2_MODEL_STALL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(Control({0x80, 0x06, c.wValue, 0x0409, c.wLength}, &data), c.status);
        EXPECT_EQ(data, c.bytes);
    }
    // A string the board was given none for is no string; one too long for a descriptor is cut.
    const std::string longName(200, 'x');
    Fx2ModelPowerUp(&model, nullptr, longName.c_str(), "");
    std::vector<std::uint8_t> data;
    EXPECT_EQ(Control({0x80, 0x06, 0x0301, 0x0409, 255}, &data), FX2_MODEL_STALL);
    EXPECT_EQ(Control({0x80, 0x06, 0x0303, 0x0409, 255}, &data), FX2_MODEL_STALL);
    ASSERT_EQ(Control({0x80, 0x06, 0x0302, 0x0409, 255}, &data), FX2_MODEL_OK);
    // The cut falls after FX2_MODEL_STRING_MAX characters. The length byte has to name the size
    // after the cut, and as it is a single byte, 2 + 2 * FX2_MODEL_STRING_MAX must not exceed 255.
    EXPECT_EQ(data.size(), 2 + 2 * FX2_MODEL_STRING_MAX);
    EXPECT_EQ(data[0], 2 + 2 * FX2_MODEL_STRING_MAX);
}

// A stalled bulk endpoint stays halted, whatever the host sends it, until the host clears it.
TEST_F(ModelTest, AnEndpointHaltHoldsUntilClearFeature) {
    // The three endpoints share one powered-up model, so each round has to end with its halt
    // cleared and its fault used up.
    for (const std::uint8_t endpoint : {kSerialOut, kSerialIn, kImageIn}) {
        SCOPED_TRACE(static_cast<int>(endpoint));
        // Armed for one transfer only. The second and third stall below come from the halt that
        // the first one left behind.
        Arm(FX2_MODEL_FAULT_STALL, endpoint);
        for (int transfer = 0; transfer < 3; ++transfer) {
            const Fx2ModelPlan plan = Fx2ModelStartTransfer(&model, endpoint, 64);
            EXPECT_TRUE(plan.finishNow);
            EXPECT_EQ(plan.status, FX2_MODEL_STALL);
        }
        std::vector<std::uint8_t> status;
        // GET_STATUS to an endpoint: 0x82 is device to host with an endpoint as recipient, and
        // wIndex names the endpoint. The answer is two bytes, with the halt in bit 0 of the first.
        EXPECT_EQ(Control({0x82, 0x00, 0, endpoint, 2}, &status), FX2_MODEL_OK);
        EXPECT_EQ(status, (std::vector<std::uint8_t>{1, 0}));
        // Clearing another endpoint's halt changes nothing here.
        const std::uint8_t other = endpoint == kImageIn ? kSerialIn : kImageIn;
        // Clearing a halt that is not set is accepted, too.
        EXPECT_EQ(Control({0x02, 0x01, 0, other, 0}), FX2_MODEL_OK);
        EXPECT_TRUE(Fx2ModelHalted(&model, endpoint));

        EXPECT_EQ(Control({0x02, 0x01, 0, endpoint, 0}), FX2_MODEL_OK);  // CLEAR_FEATURE(ENDPOINT_HALT)
        EXPECT_FALSE(Fx2ModelHalted(&model, endpoint));
        // The only fault was used up by the first transfer, so with the halt gone the endpoint
        // works again.
        EXPECT_FALSE(Fx2ModelStartTransfer(&model, endpoint, 64).finishNow);
        EXPECT_EQ(Control({0x82, 0x00, 0, endpoint, 2}, &status), FX2_MODEL_OK);
        EXPECT_EQ(status, (std::vector<std::uint8_t>{0, 0}));
    }
    // SET_FEATURE halts as a stall does; a reset of the bus clears every halt.
    EXPECT_EQ(Control({0x02, 0x03, 0, kImageIn, 0}), FX2_MODEL_OK);
    EXPECT_EQ(Control({0x02, 0x03, 0, kSerialOut, 0}), FX2_MODEL_OK);
    EXPECT_EQ(Fx2ModelStartTransfer(&model, kImageIn, 64).status, FX2_MODEL_STALL);
    Fx2ModelClearHalts(&model);
    EXPECT_FALSE(Fx2ModelHalted(&model, kImageIn) || Fx2ModelHalted(&model, kSerialOut));
    // Endpoint 0 is never halted; endpoints the board lacks have no halt to set, clear or ask for.
    std::vector<std::uint8_t> status;
    EXPECT_EQ(Control({0x82, 0x00, 0, kControl, 2}, &status), FX2_MODEL_OK);
    EXPECT_EQ(status, (std::vector<std::uint8_t>{0, 0}));
    // The status of endpoint 0 can be asked for, but halting it is refused.
    EXPECT_EQ(Control({0x02, 0x03, 0, kControl, 0}), FX2_MODEL_STALL);
    EXPECT_EQ(Control({0x02, 0x01, 0, 0x83, 0}), FX2_MODEL_STALL);
    // The direction bit is part of the address: 0x82 being the image endpoint does not make 0x02
    // one.
    EXPECT_EQ(Control({0x82, 0x00, 0, 0x02, 2}), FX2_MODEL_STALL);
    EXPECT_EQ(Fx2ModelStartTransfer(&model, 0x83, 64).status, FX2_MODEL_STALL);
}

// What one fault does to the transfer it hits, on a bulk endpoint and to a vendor request.
TEST_F(ModelTest, EachFaultOnTheTransferItHits) {
    struct Case {
        Fx2ModelFaultKind kind;
        std::uint8_t endpoint;
        // The transfer ends at once with `status`. Where this is false, `status` is FX2_MODEL_OK
        // and the transfer is left to run or to hang.
        bool finishNow;
        Fx2ModelStatus status;
        // The transfer is neither ended nor given data; it stays out until something else ends it.
        bool hold;
        bool ignoreCancel;
        // The most bytes the transfer may move: the full 64 without a limit, 5 for the short
        // fault, and 0 wherever it ends at once.
        std::size_t limit;  // of a 64-byte transfer
        bool halted;        // the endpoint afterwards
        bool plugged;       // the board afterwards
        std::uint64_t armed;  // by an image request of 8 words made after the start, if it proceeds
    };
    // The same kinds act differently on the two sorts of endpoint. A stall halts a bulk endpoint
    // but not endpoint 0. A short count limits a bulk transfer that still runs, while a vendor
    // request has no data to shorten and ends at once, successful in status but without arming
    // anything.
    const Case cases[] = {
        {FX2_MODEL_FAULT_HANG, kImageIn, false, FX2_MODEL_OK, true, false, 64, false, true, 16},
        {FX2_MODEL_FAULT_SHORT, kImageIn, false, FX2_MODEL_OK, false, false, 5, false, true, 16},
        {FX2_MODEL_FAULT_ZERO, kSerialIn, true, FX2_MODEL_OK, false, false, 0, false, true, 16},
        {FX2_MODEL_FAULT_STALL, kSerialOut, true, FX2_MODEL_STALL, false, false, 0, true, true, 16},
        {FX2_MODEL_FAULT_TIMED_OUT, kImageIn, true, FX2_MODEL_TIMED_OUT, false, false, 0, false, true, 16},
        {FX2_MODEL_FAULT_BABBLE, kImageIn, true, FX2_MODEL_BABBLE, false, false, 0, false, true, 16},
        {FX2_MODEL_FAULT_UNPLUG, kSerialIn, true, FX2_MODEL_NO_DEVICE, false, false, 0, false, false, 0},
        {FX2_MODEL_FAULT_CANCEL_IGNORED, kImageIn, false, FX2_MODEL_OK, false, true, 64, false, true, 16},
        // Vendor requests: only a request that proceeds takes effect.
        {FX2_MODEL_FAULT_HANG, kControl, false, FX2_MODEL_OK, true, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_SHORT, kControl, true, FX2_MODEL_OK, false, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_ZERO, kControl, true, FX2_MODEL_OK, false, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_STALL, kControl, true, FX2_MODEL_STALL, false, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_TIMED_OUT, kControl, true, FX2_MODEL_TIMED_OUT, false, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_BABBLE, kControl, true, FX2_MODEL_BABBLE, false, false, 0, false, true, 0},
        {FX2_MODEL_FAULT_UNPLUG, kControl, true, FX2_MODEL_NO_DEVICE, false, false, 0, false, false, 0},
        {FX2_MODEL_FAULT_CANCEL_IGNORED, kControl, false, FX2_MODEL_OK, false, true, 0, false, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "fault " << c.kind << " at 0x" << std::hex << int(c.endpoint));
        Fx2ModelPowerUp(&model, nullptr, nullptr, nullptr);
        // Every kind is given 5 bytes, but only the short fault makes use of them, as the limits
        // in the table show.
        Arm(c.kind, c.endpoint, 1, 0, 5);
        const Fx2ModelSetup request = ImageRequest(8);
        const Fx2ModelPlan plan = c.endpoint == kControl ? Fx2ModelStartControl(&model, &request)
                                                         : Fx2ModelStartTransfer(&model, c.endpoint, 64);
        EXPECT_EQ(bool(plan.finishNow), c.finishNow);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(bool(plan.hold), c.hold);
        EXPECT_EQ(bool(plan.ignoreCancel), c.ignoreCancel);
        EXPECT_EQ(bool(plan.unplugged), c.kind == FX2_MODEL_FAULT_UNPLUG);
        EXPECT_EQ(plan.limit, c.limit);
        EXPECT_EQ(bool(Fx2ModelHalted(&model, c.endpoint)), c.halted);
        EXPECT_EQ(bool(Fx2ModelPlugged(&model)), c.plugged);
        // The start call only plans; a vendor request takes effect when Control() carries it out,
        // which must not happen if the plan ended or held it. Hence a hang on endpoint 0 leaves 0
        // bytes armed, while an ignored cancellation lets the request through and arms 8 * 2 = 16.
        const bool proceeds = !plan.finishNow && !plan.hold;
        if (c.endpoint == kControl && proceeds) {
            EXPECT_EQ(Control(request), FX2_MODEL_OK);
        } else if (c.endpoint != kControl) {
            // After a bulk fault the request is made in any case, to show that endpoint 0 is
            // unaffected. The result is not checked here because the unplugged board refuses it;
            // the armed count covers both outcomes.
            Control(request);
        }
        EXPECT_EQ(Fx2ModelImageArmed(&model), c.armed);
        // One-shot: the next transfer there meets no fault (a halt aside).
        Fx2ModelClearHalts(&model);
        const Fx2ModelPlan next = c.endpoint == kControl ? Fx2ModelStartControl(&model, &request)
                                                         : Fx2ModelStartTransfer(&model, c.endpoint, 64);
        // Unplugging is the one effect that outlasts its fault: without a power-up the next
        // transfer also ends at once, with no device.
        EXPECT_EQ(bool(next.finishNow), !c.plugged);
        EXPECT_FALSE(next.hold || next.ignoreCancel);
        EXPECT_EQ(next.status, c.plugged ? FX2_MODEL_OK : FX2_MODEL_NO_DEVICE);
    }
}

TEST_F(ModelTest, FaultsHitTheirOwnEndpointAfterTheTransfersToPassForTheirCount) {
    Arm(FX2_MODEL_FAULT_ZERO, kSerialIn, 2, 1);               // the 2nd and 3rd reads
    Arm(FX2_MODEL_FAULT_TIMED_OUT, kSerialIn, 1);             // behind it: the 1st read
    Arm(FX2_MODEL_FAULT_STALL, kImageIn, FX2_MODEL_FAULT_ALWAYS);
    Arm(FX2_MODEL_FAULT_CANCEL_IGNORED, kSerialIn, 1, 1);     // beside the zero on the 2nd read
    // Sums up one transfer as text: whether it ended at once, the number of its status (0 is OK, 1
    // a stall, 2 timed out) and whether it ignores cancellation. The halt is cleared after each,
    // so that a repeated stall can only come from the fault.
    const auto status = [&](std::uint8_t endpoint) {
        const Fx2ModelPlan plan = Fx2ModelStartTransfer(&model, endpoint, 64);
        Fx2ModelClearHalt(&model, endpoint);
        return std::string(plan.finishNow ? "now:" : "runs:") + std::to_string(plan.status) +
               (plan.ignoreCancel ? "+ignore" : "");
    };
    // The first read passes the two faults that let one transfer by and meets the timeout armed
    // behind them. It still counts as passed for those two, although another fault ended it, so
    // both hit the second read together.
    EXPECT_EQ(status(kSerialIn), "now:2");
    EXPECT_EQ(status(kSerialIn), "now:0+ignore");
    EXPECT_EQ(status(kSerialIn), "now:0");
    EXPECT_EQ(status(kSerialIn), "runs:0");
    // A fault whose count is used up is no longer counted as armed.
    EXPECT_EQ(Fx2ModelArmedFaults(&model, kSerialIn), 0u);
    for (int i = 0; i < 5; ++i) {
        // FX2_MODEL_FAULT_ALWAYS never runs out, so this fault ends only when it is disarmed
        // below.
        EXPECT_EQ(status(kImageIn), "now:1");  // every one
    }
    EXPECT_EQ(status(kSerialOut), "runs:0");

    // Standard requests never meet a fault aimed at endpoint 0; the vendor request after them does.
    Arm(FX2_MODEL_FAULT_STALL, kControl);
    const Fx2ModelSetup descriptor{0x80, 0x06, 0x0303, 0x0409, 255};
    // This only plans the descriptor request. The fault must come through it unused, or the image
    // request after it would not stall.
    EXPECT_FALSE(Fx2ModelStartControl(&model, &descriptor).finishNow);
    const Fx2ModelSetup request = ImageRequest(1);
    EXPECT_EQ(Fx2ModelStartControl(&model, &request).status, FX2_MODEL_STALL);

    Fx2ModelDisarmFaults(&model, kImageIn);
    EXPECT_EQ(status(kImageIn), "runs:0");
}

TEST_F(ModelTest, ArmingRefusesWhatTheBoardCannotDo) {
    // The fields are kind, endpoint, after, count and bytes. Refused are the kinds just outside
    // the valid range on either side, two addresses the board has no endpoint for, and a fault
    // with count 0, which would never hit anything.
    const Fx2ModelFault refused[] = {
        {FX2_MODEL_FAULT_NONE, kImageIn, 0, 1, 0},
        {FX2_MODEL_FAULT_CANCEL_IGNORED + 1, kImageIn, 0, 1, 0},
        {FX2_MODEL_FAULT_STALL, 0x83, 0, 1, 0},
        {FX2_MODEL_FAULT_STALL, 0x02, 0, 1, 0},
        {FX2_MODEL_FAULT_STALL, kImageIn, 0, 0, 0},
    };
    for (const Fx2ModelFault& fault : refused) {
        EXPECT_EQ(Fx2ModelArmFault(&model, &fault), -1) << int(fault.kind) << " at " << int(fault.endpoint);
    }
    const Fx2ModelFault fine{FX2_MODEL_FAULT_HANG, kSerialOut, 0, 1, 0};
    // All FX2_MODEL_MAX_FAULTS places are still free here, so the refused faults took none. Equal
    // faults are not merged; each takes a place of its own.
    for (unsigned i = 0; i < FX2_MODEL_MAX_FAULTS; ++i) {
        ASSERT_EQ(Fx2ModelArmFault(&model, &fine), 0);
    }
    EXPECT_EQ(Fx2ModelArmFault(&model, &fine), -1);  // the table is full
}

TEST_F(ModelTest, UnpluggedTheBoardForgetsItsDataAndRefusesEverythingUntilPoweredUp) {
    ASSERT_EQ(Control(ImageRequest(100)), FX2_MODEL_OK);
    // Leaves 190 of the 200 bytes armed and the stream at word 5, so that the unplug has something
    // to drop and a stream that did not start over would show 5 instead of 0 at the end.
    ReadImage(10);
    const std::uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(Fx2ModelSerialWrite(&model, bytes, 3), 3u);
    Fx2ModelUnplug(&model);
    EXPECT_EQ(Fx2ModelImageArmed(&model), 0u);
    EXPECT_EQ(Fx2ModelSerialQueued(&model), 0u);
    const Fx2ModelSetup request = ImageRequest(1);
    // Planning a request and carrying it out are separate calls, and each has to notice by itself
    // that the board is gone.
    EXPECT_EQ(Fx2ModelStartControl(&model, &request).status, FX2_MODEL_NO_DEVICE);
    EXPECT_EQ(Control(request), FX2_MODEL_NO_DEVICE);
    for (const std::uint8_t endpoint : {kSerialOut, kSerialIn, kImageIn}) {
        EXPECT_EQ(Fx2ModelStartTransfer(&model, endpoint, 1).status, FX2_MODEL_NO_DEVICE);
    }
    // Powered up again, the stream starts over at word 0.
    Fx2ModelPowerUp(&model, nullptr, nullptr, nullptr);
    ASSERT_EQ(Control(ImageRequest(1)), FX2_MODEL_OK);
    EXPECT_EQ(ReadImage(2), (std::vector<std::uint8_t>{0, 0}));
}

}  // namespace
