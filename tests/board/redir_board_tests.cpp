// fx2test-board's translation between usbredir packets and the simulated board, driven from a
// usbredir guest in-process.
#include <gtest/gtest.h>

#include <numeric>

#include "protocol/fx2_board_protocol.h"
#include "tests/board/GuestPeer.h"

namespace fx2::testing {
namespace {

using board::BoardOptions;
using board::RedirBoard;

// Checks RedirBoard from the outside: requests go in as usbredir packets through GuestPeer, and
// the tests compare the status, length and bytes that come back. Each test builds its own board,
// with pacing off and often one injected fault, and waits for the connection before sending
// anything. Image reads follow an image request and are compared with a byte stream computed from
// its offset, while serial reads return what was written to the serial OUT endpoint. The fault
// tests cover stalls, hangs, ignored cancels and an unplug, including what the board answers
// afterwards.
constexpr std::uint8_t kStandardIn = 0x80;
// The endpoint recipient in a request type, not an endpoint address. ORed with kStandardIn it
// gives 0x82, a standard device-to-host request to an endpoint, whose address then travels in the
// index.
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kEndpointIn = 0x82;
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kGetDescriptor = 6;

// The identity keeps its defaults, and AnswersDescriptorRequests compares against those.
BoardOptions Unpaced(std::vector<sim::Fault> faults = {}) {
    BoardOptions options;
    options.paced = false;
    options.faults = std::move(faults);
    return options;
}

// The offset counts from the start of the board's stream, not from the latest request, so a test
// has to add up what it read before.
std::vector<std::uint8_t> ImageBytes(std::uint64_t offset, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = Fx2ImageStreamByte(offset + i);
    }
    return bytes;
}

// Asks for `words` image words with vendor request 0xB2.
void RequestImage(GuestPeer& guest, std::uint32_t words) {
    // The count is split over two 16-bit fields: 524288 words is 0x80000, sent as value 0 and
    // index 8. A word is two bytes, so 1000 words are read back as 2000 bytes.
    const auto answer = guest.Control(FX2_VENDOR_REQUEST_TYPE, FX2_VR_IMAGE_REQUEST,
                                      static_cast<std::uint16_t>(words & 0xFFFF), static_cast<std::uint16_t>(words >> 16), 0);
    // A fatal failure leaves this helper but not the test that called it.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, usb_redir_success);
}

TEST(RedirBoard, PlugsInAsAHighSpeedDeviceWithThreeBulkEndpoints) {
    BoardOptions options = Unpaced();
    // Ids other than the defaults show that the connect packet takes them from the options.
    options.identity.vendorId = 0x1234;
    options.identity.productId = 0x5678;
    GuestPeer guest(options);
    ASSERT_TRUE(guest.WaitConnected());
    EXPECT_EQ(guest.connect->speed, usb_redir_speed_high);
    EXPECT_EQ(guest.connect->vendor_id, 0x1234);
    EXPECT_EQ(guest.connect->product_id, 0x5678);
    ASSERT_TRUE(guest.interfaces && guest.endpoints);
    EXPECT_EQ(guest.interfaces->interface_count, 1u);
    EXPECT_EQ(guest.interfaces->interface_class[0], 0xFF);
    // Slots: OUT endpoints 0-15, IN endpoints 16-31.
    for (int slot : {1, 17, 18}) {
        // An IN endpoint's slot is its number plus 16, so slots 1, 17 and 18 are addresses 0x01,
        // 0x81 and 0x82.
        EXPECT_EQ(guest.endpoints->type[slot], usb_redir_type_bulk) << slot;
        EXPECT_EQ(guest.endpoints->max_packet_size[slot], FX2_BULK_PACKET_SIZE) << slot;
    }
    EXPECT_EQ(guest.endpoints->type[0], usb_redir_type_control);
    // Endpoint 2 exists as IN alone (slot 18), so its OUT slot has to stay unused.
    EXPECT_EQ(guest.endpoints->type[2], usb_redir_type_invalid);
    EXPECT_EQ(guest.Stop(), RedirBoard::End::Stopped);
    EXPECT_TRUE(guest.disconnected);
}

TEST(RedirBoard, AnswersDescriptorRequests) {
    GuestPeer guest(Unpaced());
    ASSERT_TRUE(guest.WaitConnected());
    struct Case {
        const char* what;
        // The descriptor type is in the high byte and the index in the low one: 0x0303 is string
        // 3.
        std::uint16_t value;
        std::uint16_t length;
        std::uint8_t status;
        std::vector<std::uint8_t> prefix;  // the answer starts with these bytes
        // The exact size of the answer, which is the smaller of the descriptor's size and the
        // length asked.
        std::size_t size;
    };
    // The full configuration is 39 bytes: 9 for its header, 9 for the interface and 3 * 7 for the
    // endpoints. When 9 bytes are asked, the header still reports 39, which is how a host learns
    // what to ask for next. A string takes 2 bytes plus 2 for each UTF-16 unit, so 20 bytes hold a
    // serial of nine.
    const Case cases[] = {
        {"device", 0x0100, 64, usb_redir_success, {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, 0xF2, 0xF2}, 18},
        {"configuration header only", 0x0200, 9, usb_redir_success, {9, 2, 39, 0, 1, 1}, 9},
        {"configuration", 0x0200, 255, usb_redir_success, {9, 2, 39, 0}, 39},
        {"languages", 0x0300, 255, usb_redir_success, {4, 3, 0x09, 0x04}, 4},
        {"serial", 0x0303, 255, usb_redir_success, {20, 3, 'R', 0, 'E', 0}, 20},
        {"serial's length", 0x0303, 2, usb_redir_success, {20, 3}, 2},
        {"no such string", 0x0309, 255, usb_redir_stall, {}, 0},
        {"no such type", 0x0F00, 255, usb_redir_stall, {}, 0},
    };
    for (const Case& c : cases) {
        // String requests carry the language id in the index, here 0x0409 as listed by string 0;
        // other types carry 0.
        const auto answer = guest.Control(kStandardIn, kGetDescriptor, c.value, c.value >> 8 == 3 ? 0x0409 : 0, c.length);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        // Fatal, because the comparison below reads as many bytes as the prefix has and would run
        // past a shorter answer.
        ASSERT_EQ(answer->data.size(), c.size) << c.what;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), answer->data.begin())) << c.what;
    }
    // The endpoints in the configuration: 0x01, 0x81, 0x82, bulk, 512 bytes.
    const auto config = guest.Control(kStandardIn, kGetDescriptor, 0x0200, 0, 255);
    ASSERT_TRUE(config);
    const std::uint8_t addresses[] = {0x01, 0x81, 0x82};
    for (int i = 0; i < 3; ++i) {
        // The endpoint descriptors follow the 9-byte header and the 9-byte interface descriptor, 7
        // bytes apart: at 18, 25 and 32.
        const std::uint8_t* endpoint = config->data.data() + 18 + 7 * i;
        EXPECT_EQ(endpoint[1], 5);
        EXPECT_EQ(endpoint[2], addresses[i]);
        EXPECT_EQ(endpoint[3], 2);
        // Little-endian: bytes 0x00 and 0x02 make 0x0200, which is 512.
        EXPECT_EQ(endpoint[4] | endpoint[5] << 8, 512);
    }
}

TEST(RedirBoard, ABoardWithoutSerialHasNoSerialIndex) {
    BoardOptions options = Unpaced();
    options.identity.serial.clear();
    GuestPeer guest(options);
    ASSERT_TRUE(guest.WaitConnected());
    const auto device = guest.Control(kStandardIn, kGetDescriptor, 0x0100, 0, 18);
    ASSERT_TRUE(device);
    // Byte 16 of a device descriptor is the index of the serial string, and 0 means there is none.
    EXPECT_EQ(device->data.at(16), 0);
    EXPECT_EQ(guest.Control(kStandardIn, kGetDescriptor, 0x0303, 0x0409, 255)->status, usb_redir_stall);
}

TEST(RedirBoard, ImageStreamRunsOnAcrossResetsAndConfiguration) {
    GuestPeer guest(Unpaced());
    ASSERT_TRUE(guest.WaitConnected());
    ASSERT_EQ(guest.SetConfiguration(1)->status, usb_redir_success);
    ASSERT_EQ(guest.SetAltSetting(0, 0)->status, usb_redir_success);
    RequestImage(guest, 1000);
    auto first = guest.Bulk(FX2_EP_IMAGE_IN, 2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, usb_redir_success);
    EXPECT_EQ(first->data, ImageBytes(0, 2000));

    // What a host does on a re-enumeration: reset, descriptors, configuration.
    guest.Reset();
    // A reset has no answer of its own. It is queued ahead of this request, so the board reads it
    // first.
    ASSERT_EQ(guest.Control(kStandardIn, kGetDescriptor, 0x0100, 0, 18)->status, usb_redir_success);
    ASSERT_EQ(guest.SetConfiguration(1)->status, usb_redir_success);

    // 1 MiB in one request: the length needs its high 16 bits.
    constexpr std::size_t kMiB = 1 << 20;
    RequestImage(guest, kMiB / 2);
    const auto second = guest.Bulk(FX2_EP_IMAGE_IN, kMiB);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, usb_redir_success);
    EXPECT_EQ(second->length, kMiB);
    // The stream goes on at byte 2000, where the first read ended, although a reset and a new
    // configuration came between.
    EXPECT_EQ(second->data, ImageBytes(2000, kMiB));
}

TEST(RedirBoard, SerialBytesComeBack) {
    GuestPeer guest(Unpaced());
    ASSERT_TRUE(guest.WaitConnected());
    ASSERT_EQ(guest.Control(FX2_VENDOR_REQUEST_TYPE, FX2_VR_SET_BAUD, 0xFFB2, 0, 0)->status, usb_redir_success);
    EXPECT_EQ(guest.Board().Firmware()->BaudReload(), 0xFFB2);
    std::vector<std::uint8_t> pattern(FX2_SERIAL_PATTERN_SIZE);
    // The values are stored as bytes, so the pattern would start again at 0 after 255.
    std::iota(pattern.begin(), pattern.end(), 0);
    const auto sent = guest.Bulk(FX2_EP_SERIAL_OUT, pattern.size(), pattern);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, usb_redir_success);
    EXPECT_EQ(sent->length, pattern.size());
    // An OUT answer reports how many bytes were taken but carries none back.
    EXPECT_TRUE(sent->data.empty());
    const auto echoed = guest.Bulk(FX2_EP_SERIAL_IN, pattern.size());
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->status, usb_redir_success);
    EXPECT_EQ(echoed->data, pattern);
}

TEST(RedirBoard, AStalledEndpointStaysHaltedUntilTheHostClearsIt) {
    GuestPeer guest(Unpaced({{sim::FaultKind::Stall, FX2_EP_IMAGE_IN, 1, 0}}));
    ASSERT_TRUE(guest.WaitConnected());
    RequestImage(guest, 512);
    EXPECT_EQ(guest.Bulk(FX2_EP_IMAGE_IN, 1024)->status, usb_redir_stall);
    // The fault hit once; the halt is the endpoint's own state.
    EXPECT_EQ(guest.Bulk(FX2_EP_IMAGE_IN, 1024)->status, usb_redir_stall);
    // The endpoint's status is two bytes, little-endian, with the halt in bit 0: {1, 0} is halted.
    EXPECT_EQ(guest.Control(kStandardIn | kEndpointOut, kGetStatus, 0, FX2_EP_IMAGE_IN, 2)->data,
              (std::vector<std::uint8_t>{1, 0}));
    // Other endpoints are not halted.
    EXPECT_EQ(guest.Control(kStandardIn | kEndpointOut, kGetStatus, 0, FX2_EP_SERIAL_IN, 2)->data,
              (std::vector<std::uint8_t>{0, 0}));

    // Feature 0 on an endpoint is its halt.
    ASSERT_EQ(guest.Control(kEndpointOut, kClearFeature, 0, FX2_EP_IMAGE_IN, 0)->status, usb_redir_success);
    const auto after = guest.Bulk(FX2_EP_IMAGE_IN, 1024);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, usb_redir_success);
    // The 512 words asked for at the start are 1024 bytes. The two stalled reads used up none of
    // them, so this read is full without a new request.
    EXPECT_EQ(after->data.size(), 1024u);
}

TEST(RedirBoard, ADelayedFaultHitsTheTransferAfterTheGivenCount) {
    GuestPeer guest(Unpaced({{.kind = sim::FaultKind::Stall, .endpoint = FX2_EP_IMAGE_IN, .after = 2}}));
    ASSERT_TRUE(guest.WaitConnected());
    // 2048 words are 4096 bytes, more than three reads of 1024 need, so the third one fails
    // through the fault and not for want of data.
    RequestImage(guest, 2048);
    // Transfers on other endpoints do not count toward the image endpoint's.
    ASSERT_EQ(guest.Bulk(FX2_EP_SERIAL_OUT, 1, {7})->status, usb_redir_success);
    EXPECT_EQ(guest.Bulk(FX2_EP_IMAGE_IN, 1024)->status, usb_redir_success);
    EXPECT_EQ(guest.Bulk(FX2_EP_IMAGE_IN, 1024)->status, usb_redir_success);
    EXPECT_EQ(guest.Bulk(FX2_EP_IMAGE_IN, 1024)->status, usb_redir_stall);
}

TEST(RedirBoard, ACancelledTransferIsAnsweredAsCancelled) {
    GuestPeer guest(Unpaced({{sim::FaultKind::Hang, FX2_EP_SERIAL_IN, 1, 0}}));
    ASSERT_TRUE(guest.WaitConnected());
    const std::uint64_t id = guest.SendBulk(FX2_EP_SERIAL_IN, 256);
    // A request sent after it is answered while it hangs.
    ASSERT_EQ(guest.Control(kStandardIn, kGetStatus, 0, 0, 2)->status, usb_redir_success);
    // The read was sent before the status request, so an immediate answer to it would have been
    // recorded by now.
    EXPECT_FALSE(guest.answers.contains(id));
    guest.Cancel(id);
    const auto answer = guest.AnswerTo(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, usb_redir_cancelled);
    EXPECT_TRUE(answer->data.empty());
}

// A cancel the board never honours: the read runs on and is answered with the bytes that
// came, not as cancelled.
TEST(RedirBoard, ANeverHonouredCancelLeavesTheReadToItsData) {
    GuestPeer guest(Unpaced({{sim::FaultKind::CancelIgnored, FX2_EP_SERIAL_IN, 1, 0}}));
    ASSERT_TRUE(guest.WaitConnected());
    const std::uint64_t id = guest.SendBulk(FX2_EP_SERIAL_IN, 256);
    // The read and its cancel are both still queued here; they leave in this order when the next
    // call pumps.
    guest.Cancel(id);
    ASSERT_EQ(guest.Bulk(FX2_EP_SERIAL_OUT, 3, {5, 6, 7})->status, usb_redir_success);
    const auto answer = guest.AnswerTo(id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, usb_redir_success);
    // Three bytes end a read of 256 with success: a short answer is complete, not an error.
    EXPECT_EQ(answer->data, (std::vector<std::uint8_t>{5, 6, 7}));
}

TEST(RedirBoard, RefusesWhatTheBoardDoesNotHave) {
    GuestPeer guest(Unpaced());
    ASSERT_TRUE(guest.WaitConnected());
    // Configuration 1 and alternate setting 0 are the ones accepted in the image stream test; the
    // next values up are stalled.
    EXPECT_EQ(guest.SetConfiguration(2)->status, usb_redir_stall);
    EXPECT_EQ(guest.SetAltSetting(0, 1)->status, usb_redir_stall);
    // An endpoint address the board lacks is answered as invalid, unlike the unsupported requests,
    // which stall.
    EXPECT_EQ(guest.Bulk(0x83, 512)->status, usb_redir_inval);
    EXPECT_EQ(guest.Control(0xC1, 0x42, 0, 0, 4)->status, usb_redir_stall);  // vendor, interface: not handled
}

TEST(RedirBoard, AnUnplugFaultDisconnectsTheDevice) {
    GuestPeer guest(Unpaced({{sim::FaultKind::Unplug, FX2_EP_IMAGE_IN, 1, 0}}));
    ASSERT_TRUE(guest.WaitConnected());
    RequestImage(guest, 512);
    // Sent without waiting, so that WaitEnd does the pumping and sees both the answer and the
    // disconnect.
    const std::uint64_t id = guest.SendBulk(FX2_EP_IMAGE_IN, 1024);
    const auto end = guest.WaitEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, RedirBoard::End::Unplugged);
    EXPECT_TRUE(guest.disconnected);
    // The read that was under way still gets its answer, recorded during WaitEnd's pumping.
    ASSERT_TRUE(guest.answers.contains(id));
    EXPECT_EQ(guest.answers[id].status, usb_redir_ioerror);
}

}  // namespace
}  // namespace fx2::testing
