/*
 * Answers usbfs ioctls as the kernel would and carries URBs from submission to reaping. Ioctl
 * takes m_mutex and dispatches. Submit puts an Urb in m_inFlight and, for bulk traffic the
 * firmware is to serve, its BulkUrb in an endpoint queue. PumpLocked lets the firmware move bytes,
 * FinishLocked shifts ended URBs to m_reapable, and Reap hands them back in the order they ended.
 * Test threads share this state through the same mutex, and methods ending in Locked expect it to
 * be held already.
 */
#include "tests/libusb/UsbfsDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace fx2::testing {
namespace {

constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kStringDescriptor = 0x03;
// A control URB's buffer starts with these setup bytes; the data stage follows them.
constexpr std::size_t kSetupSize = 8;
constexpr const char* kKernelDriverName = "emulated-serial";

// Resolves `length` bytes the client's pointer at `offset` of `parent` refers to.
UMockdevIoctlData* Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
    // The caller owns the returned reference: it either unrefs it or stores it in an Urb, whose
    // destructor does.
    return umockdev_ioctl_data_resolve(parent, offset, length, nullptr);
}

template <typename Record>
Record* As(UMockdevIoctlData* data) {
    return reinterpret_cast<Record*>(data->data);
}

// The client sees an ioctl returning -1 with this errno. Each request must be completed exactly
// once, so callers return right after failing.
void Fail(UMockdevIoctlClient* client, int error) { umockdev_ioctl_client_complete(client, -1, error); }
void Succeed(UMockdevIoctlClient* client) { umockdev_ioctl_client_complete(client, 0, 0); }

// 0x80 is a standard device-to-host request addressed to the device. The high byte of wValue is
// the descriptor type and the low byte its index: 0x0302 >> 8 is 3, so string 2 matches, and so
// does 0x0300, the language table.
bool IsStringRequest(const Setup& setup) {
    return setup.bmRequestType == 0x80 && setup.bRequest == kGetDescriptor &&
           (setup.wValue >> 8) == kStringDescriptor;
}

}  // namespace

// A URB from submission until it is reaped. Holds references to the client's URB record and
// its buffer: umockdev writes both back to the client when the URB is reaped.
struct UsbfsDevice::Urb {
    UMockdevIoctlData* record = nullptr;
    // Stays null for a URB of zero length.
    UMockdevIoctlData* buffer = nullptr;
    std::uint8_t type = 0;
    std::uint8_t endpoint = 0;
    bool ignoreCancel = false;  // a discard never ends it
    // The queues hold pointers to this member, so an Urb must keep its address: it lives behind a
    // unique_ptr and moves between lists by splicing. Control URBs use its buffer and byte count
    // too, but enter no queue.
    BulkUrb bulk;

    // Also runs for URBs that Submit rejects, which drops the references taken so far.
    ~Urb() {
        if (buffer != nullptr) {
            umockdev_ioctl_data_unref(buffer);
        }
        if (record != nullptr) {
            umockdev_ioctl_data_unref(record);
        }
    }
    usbdevfs_urb* Raw() const { return As<usbdevfs_urb>(record); }
};

UsbfsDevice::UsbfsDevice(std::string product, std::string serial, std::uint8_t altSetting)
    : m_handler(umockdev_ioctl_base_new()), m_firmware(std::move(product), std::move(serial)),
      m_boardAltSetting(altSetting) {
    // The callback gets `this` as its user data, which ties the connection to this object's
    // address and lifetime.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
}

UsbfsDevice::~UsbfsDevice() {
    // Disconnected before the unref, because another holder of a reference could keep the handler
    // alive and its signal would then reach a destroyed object.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
}

void UsbfsDevice::BindKernelDriver(bool bound) {
    std::lock_guard lock(m_mutex);
    m_kernelDriverBound = bound;
}

// The error stays in force for later claims until it is set again; 0 lets claims through.
void UsbfsDevice::FailClaim(int error) {
    std::lock_guard lock(m_mutex);
    m_claimError = error;
}

// Holds one pending failure per endpoint: a second call before the first is used replaces it.
void UsbfsDevice::FailNextBulk(std::uint8_t endpoint, int status) {
    std::lock_guard lock(m_mutex);
    m_bulkFailures[endpoint] = status;
}

void UsbfsDevice::Halt(std::uint8_t endpoint) {
    std::lock_guard lock(m_mutex);
    m_firmware.Halt(endpoint);
}

void UsbfsDevice::BabbleAfterFullBuffer(std::uint8_t endpoint) {
    std::lock_guard lock(m_mutex);
    m_babbling.insert(endpoint);
}

bool UsbfsDevice::Halted(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    return m_firmware.Halted(endpoint);
}

int UsbfsDevice::HaltsCleared() const {
    std::lock_guard lock(m_mutex);
    return m_haltsCleared;
}

int UsbfsDevice::StringRequests() const {
    std::lock_guard lock(m_mutex);
    return m_stringRequests;
}

// Turning answers back on does not revive requests already left unanswered; those stay in flight
// until discarded or unplugged.
void UsbfsDevice::AnswerStrings(bool answer) {
    std::lock_guard lock(m_mutex);
    m_answerStrings = answer;
}

void UsbfsDevice::NeverEndDiscarded() {
    std::lock_guard lock(m_mutex);
    m_firmware.NeverEndDiscarded();
}

std::size_t UsbfsDevice::Stranded() const {
    std::lock_guard lock(m_mutex);
    return m_stranded.size();
}

void UsbfsDevice::Unplug() {
    std::lock_guard lock(m_mutex);
    UnplugLocked();
}

// Separate from Unplug because Submit gets here with the non-recursive mutex already locked.
// FinishLocked takes the front URB out of m_inFlight, which is what ends the loop. The finished
// URBs can still be reaped afterwards, while stranded ones are left where they are.
void UsbfsDevice::UnplugLocked() {
    m_gone = true;
    m_firmware.Unplug();
    while (!m_inFlight.empty()) {
        FinishLocked(*m_inFlight.front(), -ESHUTDOWN);
    }
}

std::vector<UrbRecord> UsbfsDevice::Submitted() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<UrbRecord> UsbfsDevice::Submitted(std::uint8_t endpoint) const {
    std::vector<UrbRecord> matching;
    // Submitted() takes the lock and returns a copy, so this overload must not lock as well: that
    // would deadlock.
    for (const UrbRecord& record : Submitted()) {
        if (record.endpoint == endpoint) {
            matching.push_back(record);
        }
    }
    return matching;
}

// The peak length of the endpoint's queue, taken as a URB is added and before the firmware serves
// it. A URB that completes at once therefore still counts as 1, while held URBs and those ended
// before queueing do not count.
std::size_t UsbfsDevice::MostInFlight(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    auto found = m_mostInFlight.find(endpoint);
    return found == m_mostInFlight.end() ? 0 : found->second;
}

// Counts control and bulk URBs that have not ended; those waiting to be reaped or stranded are
// excluded.
std::size_t UsbfsDevice::InFlight() const {
    std::lock_guard lock(m_mutex);
    return m_inFlight.size();
}

bool UsbfsDevice::Claimed() const {
    std::lock_guard lock(m_mutex);
    return m_claimed;
}

int UsbfsDevice::AltSetting() const {
    std::lock_guard lock(m_mutex);
    return m_altSetting;
}

bool UsbfsDevice::KernelDriverBound() const {
    std::lock_guard lock(m_mutex);
    return m_kernelDriverBound;
}

int UsbfsDevice::KernelDriverDetaches() const {
    std::lock_guard lock(m_mutex);
    return m_kernelDriverDetaches;
}

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                              gpointer self) {
    return static_cast<UsbfsDevice*>(self)->Ioctl(client);
}

// Runs with the lock held throughout, so a test's change falls between two ioctls and not inside
// one. Returning TRUE tells umockdev that the request was handled here.
gboolean UsbfsDevice::Ioctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(m_mutex);

    // The URB requests come before the general m_gone check and test it themselves: after an
    // unplug the client must still be able to reap the URBs that ended with -ESHUTDOWN.
    switch (request) {
        case USBDEVFS_SUBMITURB:
            Submit(client, argument);
            return TRUE;
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, argument);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            Discard(client, argument);
            return TRUE;
        default:
            break;
    }
    if (m_gone) {
        Fail(client, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = Resolve(argument, 0, sizeof(std::uint32_t));
            // What a current kernel reports: whole transfers go down as one URB.
            *As<std::uint32_t>(caps) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            Succeed(client);
            umockdev_ioctl_data_unref(caps);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER: {
            if (!m_kernelDriverBound) {
                Fail(client, ENODATA);
                return TRUE;
            }
            UMockdevIoctlData* query = Resolve(argument, 0, sizeof(usbdevfs_getdriver));
            // Cuts an overlong name to the field's size and terminates it.
            std::snprintf(As<usbdevfs_getdriver>(query)->driver, USBDEVFS_MAXDRIVERNAME, "%s",
                          kKernelDriverName);
            Succeed(client);
            umockdev_ioctl_data_unref(query);
            return TRUE;
        }
        // A wrapper request: the real code sits inside the record. Detaching needs a bound driver
        // and attaching needs an unclaimed interface. With a driver bound, a first detach succeeds
        // and counts 1; a second fails with ENODATA and the count stays 1.
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* command = Resolve(argument, 0, sizeof(usbdevfs_ioctl));
            const int code = As<usbdevfs_ioctl>(command)->ioctl_code;
            umockdev_ioctl_data_unref(command);
            if (code == static_cast<int>(USBDEVFS_DISCONNECT) && m_kernelDriverBound) {
                m_kernelDriverBound = false;
                ++m_kernelDriverDetaches;
                Succeed(client);
            } else if (code == static_cast<int>(USBDEVFS_CONNECT) && !m_claimed) {
                m_kernelDriverBound = true;
                Succeed(client);
            } else {
                Fail(client, code == static_cast<int>(USBDEVFS_CONNECT) ? EBUSY : ENODATA);
            }
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            // A scripted error takes precedence over a bound kernel driver, so a test gets the
            // errno it asked for in either case.
            if (m_claimError != 0) {
                Fail(client, m_claimError);
            } else if (m_kernelDriverBound) {
                Fail(client, EBUSY);
            } else {
                m_claimed = true;
                Succeed(client);
            }
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
            m_claimed = false;
            // Back to the default setting: if the bulk endpoints live in another one, the client
            // must claim and select it again before bulk URBs are accepted.
            m_altSetting = 0;
            Succeed(client);
            return TRUE;
        case USBDEVFS_SETINTERFACE: {
            UMockdevIoctlData* choice = Resolve(argument, 0, sizeof(usbdevfs_setinterface));
            const unsigned alt = As<usbdevfs_setinterface>(choice)->altsetting;
            umockdev_ioctl_data_unref(choice);
            // With a board setting of 1, alternates 0 and 1 are accepted and 2 gives EINVAL, as
            // does any choice without a claim.
            if (!m_claimed || alt > m_boardAltSetting) {
                Fail(client, EINVAL);
            } else {
                m_altSetting = static_cast<int>(alt);
                Succeed(client);
            }
            return TRUE;
        }
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* endpoint = Resolve(argument, 0, sizeof(unsigned int));
            const auto address = static_cast<std::uint8_t>(*As<unsigned int>(endpoint));
            umockdev_ioctl_data_unref(endpoint);
            m_firmware.ClearHalt(address);
            // Counts requests, whether or not the endpoint was halted.
            ++m_haltsCleared;
            Succeed(client);
            return TRUE;
        }
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            // Acknowledged without touching the claim, the alternate setting or the URBs in
            // flight.
            Succeed(client);
            return TRUE;
        default:
            // Printed so that a request the emulation does not know shows up in the test's output
            // as well as in the client's errno.
            std::fprintf(stderr, "emulated board: unexpected ioctl 0x%lx\n", request);
            Fail(client, ENOTTY);
            return TRUE;
    }
}

// A failing ioctl means the URB was not accepted, and its Urb is freed on return. Once accepted,
// the ioctl succeeds even if the transfer is already over with an error: that error travels in the
// URB's status and shows at the reap.
void UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    if (m_gone) {
        Fail(client, ENODEV);
        return;
    }
    auto urb = std::make_unique<Urb>();
    urb->record = Resolve(argument, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb* raw = urb->Raw();
    urb->type = raw->type;
    urb->endpoint = raw->endpoint;
    // A negative length counts as 0, which leaves the URB without a buffer.
    const std::size_t length = static_cast<std::size_t>(std::max(raw->buffer_length, 0));
    if (length > 0) {
        // Resolved through the record's own pointer field, so the buffer hangs below the record in
        // umockdev's data tree.
        urb->buffer = Resolve(urb->record, offsetof(usbdevfs_urb, buffer), length);
        urb->bulk.buffer = std::span<std::uint8_t>(urb->buffer->data, length);
    }
    raw->actual_length = 0;
    raw->status = -EINPROGRESS;

    if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        std::deque<BulkUrb*>* queue = nullptr;
        // The bulk endpoints exist only while the interface is claimed and in the board's setting.
        // With a board setting of 1, a claimed interface still at 0 gets ENOENT.
        const bool ready = m_claimed && m_altSetting == m_boardAltSetting;
        switch (urb->endpoint) {
            case 0x01: queue = ready ? &m_queues.serialOut : nullptr; break;
            case 0x81: queue = ready ? &m_queues.serialIn : nullptr; break;
            case 0x82: queue = ready ? &m_queues.imageIn : nullptr; break;
            default: break;
        }
        if (queue == nullptr) {
            Fail(client, ENOENT);  // no such endpoint in the interface's current setting
            return;
        }
        // Logged after the endpoint check, so refused URBs are absent, but before any scripted
        // failure, so those that fail are present.
        m_log.push_back({urb->type, urb->endpoint, static_cast<int>(length)});
        const auto failure = m_bulkFailures.find(urb->endpoint);
        if (failure != m_bulkFailures.end()) {
            const int status = failure->second;
            // Erased before use, which makes the failure good for one URB. The firmware does not
            // see that URB.
            m_bulkFailures.erase(failure);
            // Goes into m_inFlight first, even though it ends at once, because FinishLocked
            // splices it out of that list.
            FinishLocked(*m_inFlight.emplace_back(std::move(urb)), status);
            Succeed(client);
            return;
        }
        const UrbStart start = m_firmware.StartBulk(urb->endpoint, length);
        // `urb` is empty from here on; `placed` stays valid because the object itself does not
        // move.
        Urb& placed = *m_inFlight.emplace_back(std::move(urb));
        placed.ignoreCancel = start.ignoreCancel;
        if (start.unplugged) {
            // The board went with this URB (the model is unplugged already): every URB ends as
            // on a disconnect.
            UnplugLocked();
        } else if (start.status) {
            FinishLocked(placed, *start.status);
        } else if (!start.hold) {  // a held URB waits on no queue: nothing serves it
            // Narrows what the firmware may fill; the limit must not exceed the submitted length.
            // The babble check in PumpLocked then compares against this narrowed size.
            placed.bulk.buffer = placed.bulk.buffer.first(start.limit);
            queue->push_back(&placed.bulk);
            std::size_t& most = m_mostInFlight[raw->endpoint];
            most = std::max(most, queue->size());
            // May finish the new URB, or older ones, before the submission is even acknowledged.
            PumpLocked();
        }
        Succeed(client);
        return;
    }
    // Types other than bulk and control are refused, and so is a control URB too short to hold its
    // setup packet.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || length < kSetupSize) {
        Fail(client, EINVAL);
        return;
    }
    m_log.push_back({urb->type, urb->endpoint, static_cast<int>(length)});
    const std::uint8_t* bytes = urb->buffer->data;
    // USB sends 16-bit fields low byte first: bytes 0x02, 0x03 give wValue 0x0302.
    const Setup setup{bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8)),
                      static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8)),
                      static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8))};
    Urb& placed = *m_inFlight.emplace_back(std::move(urb));
    if (IsStringRequest(setup)) {
        // Counted before the answer is decided, so ignored requests show in StringRequests too.
        ++m_stringRequests;
        if (!m_answerStrings) {
            Succeed(client);  // stays in flight until libusb gives up on it
            return;
        }
    }
    std::size_t actual = 0;
    bool cancelIgnored = false;
    // The firmware gets the data stage alone: a URB of 26 bytes leaves 18 after the setup packet.
    // The reported byte count likewise leaves out the setup bytes.
    const std::optional<int> status =
        m_firmware.Control(setup, placed.bulk.buffer.subspan(kSetupSize), actual, cancelIgnored);
    placed.ignoreCancel = cancelIgnored;
    if (status) {  // unanswered requests stay in flight until they are discarded
        placed.bulk.actual = actual;
        FinishLocked(placed, *status);
    }
    Succeed(client);
}

// Does not block. With nothing finished, EAGAIN tells the client to try later, and ENODEV tells it
// that the board is gone and nothing is left to collect.
void UsbfsDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    if (m_reapable.empty()) {
        Fail(client, m_gone ? ENODEV : EAGAIN);
        return;
    }
    std::unique_ptr<Urb> urb = std::move(m_reapable.front());
    m_reapable.pop_front();
    UMockdevIoctlData* slot = Resolve(argument, 0, sizeof(void*));
    // Stores the client's own URB address in its pointer and attaches the record to the argument.
    // `urb` must stay alive until the request is completed, and it does: it is destroyed on
    // return.
    umockdev_ioctl_data_set_ptr(slot, 0, urb->record);
    Succeed(client);
    umockdev_ioctl_data_unref(slot);
}

void UsbfsDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    // The argument is the client's URB address itself, not a pointer to one, so it is read
    // directly and compared with the address each record was resolved from.
    const gulong address = *reinterpret_cast<gulong*>(argument->data);
    auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                              [&](const auto& urb) { return urb->record->client_addr == address; });
    if (found == m_inFlight.end()) {
        // A URB that has already ended is no longer in flight, so discarding it gives EINVAL; the
        // client still gets it by reaping.
        Fail(client, m_gone ? ENODEV : EINVAL);
        return;
    }
    if ((*found)->ignoreCancel) {
        // Off the bus, so the firmware moves nothing more into it, and kept (with the client's
        // buffer it refers to) until the device goes, but never reapable.
        for (auto* queue : {&m_queues.serialOut, &m_queues.serialIn, &m_queues.imageIn}) {
            std::erase(*queue, &(*found)->bulk);
        }
        m_stranded.splice(m_stranded.end(), m_inFlight, found);
        Succeed(client);
        return;
    }
    FinishLocked(**found, -ENOENT);  // what moved before the discard stays in the buffer
    Succeed(client);
}

// Called after whatever may let traffic move: a queued URB or a scripted change to the firmware.
// The firmware marks URBs done, and the loop then ends them in submission order.
void UsbfsDevice::PumpLocked() {
    m_firmware.Pump(m_queues);
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        // Steps on before the URB is finished: FinishLocked splices its node into m_reapable, and
        // an iterator still on it would carry on through that list.
        Urb& urb = **it++;
        if (urb.type == USBDEVFS_URB_TYPE_BULK && urb.bulk.done) {
            // For a 512-byte buffer, 512 bytes moved give -EOVERFLOW and 511 give 0. An empty
            // buffer is excluded, since 0 of 0 bytes would otherwise count as full.
            const bool babbled = m_babbling.contains(urb.endpoint) && !urb.bulk.buffer.empty() &&
                                 urb.bulk.actual == urb.bulk.buffer.size();
            FinishLocked(urb, babbled ? -EOVERFLOW : 0);
        }
    }
}

// The URB must be in m_inFlight, since the splice needs a valid position there. The reference
// stays usable afterwards, until the URB is reaped.
void UsbfsDevice::FinishLocked(Urb& urb, int status) {
    for (auto* queue : {&m_queues.serialOut, &m_queues.serialIn, &m_queues.imageIn}) {
        // Leaves the queues first: reaping frees the Urb, and a pointer left behind would have the
        // firmware write into freed memory. Erasing is harmless for a URB that was not queued.
        std::erase(*queue, &urb.bulk);
    }
    usbdevfs_urb* raw = urb.Raw();
    raw->status = status;
    // Set for failures too, so a cancelled or disconnected URB reports the bytes it had already
    // moved.
    raw->actual_length = static_cast<int>(urb.bulk.actual);
    auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                           [&](const auto& candidate) { return candidate.get() == &urb; });
    m_reapable.splice(m_reapable.end(), m_inFlight, it);
}

}  // namespace fx2::testing
