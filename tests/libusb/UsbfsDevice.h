// One emulated board behind a usbfs device node: serves the ioctls libusb's Linux backend
// sends (capabilities, kernel-driver queries, claim, alternate setting, URB submit, reap and
// discard) on umockdev's thread, and hands bulk and control traffic to an EmulatedFirmware (the
// board model). Tests script its behaviour and read what reached the bus.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/libusb/EmulatedFirmware.h"

namespace fx2::testing {

// What one submitted URB asked for.
struct UrbRecord {
    std::uint8_t type = 0;
    std::uint8_t endpoint = 0;
    int length = 0;
};

class UsbfsDevice {
public:
    // The board's product and serial-number strings (empty: none); `altSetting` is the alternate
    // setting of interface 0 that carries the bulk endpoints.
    UsbfsDevice(std::string product, std::string serial, std::uint8_t altSetting);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* Handler() const { return m_handler; }

    // Scripting. Runs `change` on the firmware under the device's lock.
    template <typename Change>
    void Script(Change change) {
        std::lock_guard lock(m_mutex);
        change(m_firmware);
        PumpLocked();
    }
    void BindKernelDriver(bool bound);
    void FailClaim(int error);
    // The next bulk URB on `endpoint` ends at once with `status` (a negative errno).
    void FailNextBulk(std::uint8_t endpoint, int status);
    // Halts `endpoint` as a stall does: every bulk URB on it ends at once with -EPIPE until the
    // host clears the halt (CLEAR_FEATURE(ENDPOINT_HALT)); choosing the alternate setting again
    // does not clear it.
    void Halt(std::uint8_t endpoint);
    // Every bulk URB on `endpoint` that fills its buffer ends with -EOVERFLOW (the board sent
    // more than was asked), its bytes all delivered.
    void BabbleAfterFullBuffer(std::uint8_t endpoint);
    // A discarded URB is taken off the bus (the discard succeeds) but never ends: it is never
    // reaped, as when a host controller does not give a cancelled URB back. For URBs submitted
    // from now on (the model's cancel-never-honoured fault on every endpoint).
    void NeverEndDiscarded();
    // The board leaves: URBs in flight end with -ESHUTDOWN (as the kernel completes them on a
    // disconnect) and every later ioctl fails with ENODEV.
    void Unplug();

    // Observations.
    std::vector<UrbRecord> Submitted() const;
    std::vector<UrbRecord> Submitted(std::uint8_t endpoint) const;
    std::size_t MostInFlight(std::uint8_t endpoint) const;
    std::size_t InFlight() const;
    // URBs discarded under NeverEndDiscarded, which never end.
    std::size_t Stranded() const;
    bool Claimed() const;
    int AltSetting() const;
    bool KernelDriverBound() const;
    int KernelDriverDetaches() const;
    bool Halted(std::uint8_t endpoint) const;
    int HaltsCleared() const;
    // GET_DESCRIPTOR requests for string descriptors that reached the board.
    int StringRequests() const;
    // False: the board never answers string-descriptor requests.
    void AnswerStrings(bool answer);
    template <typename Read>
    auto Firmware(Read read) const {
        std::lock_guard lock(m_mutex);
        return read(m_firmware);
    }

private:
    struct Urb;
    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    gboolean Ioctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void PumpLocked();
    void FinishLocked(Urb& urb, int status);
    // Unplug's work, with m_mutex held.
    void UnplugLocked();

    UMockdevIoctlBase* m_handler;
    mutable std::mutex m_mutex;
    EmulatedFirmware m_firmware;
    const std::uint8_t m_boardAltSetting;

    bool m_gone = false;
    bool m_claimed = false;
    int m_claimError = 0;
    std::map<std::uint8_t, int> m_bulkFailures;
    std::set<std::uint8_t> m_babbling;
    int m_haltsCleared = 0;
    int m_stringRequests = 0;
    bool m_answerStrings = true;
    int m_altSetting = 0;
    bool m_kernelDriverBound = false;
    int m_kernelDriverDetaches = 0;

    std::list<std::unique_ptr<Urb>> m_inFlight;
    std::list<std::unique_ptr<Urb>> m_reapable;
    std::list<std::unique_ptr<Urb>> m_stranded;
    BulkQueues m_queues;
    std::vector<UrbRecord> m_log;
    std::map<std::uint8_t, std::size_t> m_mostInFlight;
};

}  // namespace fx2::testing
