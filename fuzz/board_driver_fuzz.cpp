// The board driver's decoding of incoming requests, over the simulated board and the platform's
// kernel calls: the input chooses a sequence of requests (any control code, input and output
// lengths, record fields), cancellations, board faults, unplugging and reopening. Whatever the
// sequence, every request ends (at once or once cancelled), no completion reports more bytes
// than its buffer holds, and nothing is left live.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/Fx2Ioctl.h"
#include "userdriver/InterfaceNaming.h"
#include "platform/linux/io_manager.h"
#include "platform/win32.h"
#include "sim/SimulatedSystem.h"

namespace {

// Long enough for any sim request to finish once cancelled, short enough to report a hang.
constexpr DWORD kCancelBound = 2000;
constexpr std::size_t kMaxOutput = 8192;

[[noreturn]] void Finding() {
    __builtin_trap();
}

// One request with its completion record, event and buffers, all kept until it has ended.
struct Slot {
    OVERLAPPED ov{};
    bool pending = false;
    std::vector<std::byte> input;
    std::vector<std::byte> output;

    Slot() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Slot() { CloseHandle(ov.hEvent); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The event is signalled: the record must say the request ended, with a count that fits.
    void Finish(HANDLE device) {
        DWORD count = 0;
        if (!GetOverlappedResult(device, &ov, &count, FALSE) &&
            GetLastError() == ERROR_IO_INCOMPLETE) {
            Finding();
        }
        if (count > output.size()) {
            Finding();
        }
        pending = false;
    }
    // Checks without waiting longer than `ms` whether the request has ended.
    void Poll(HANDLE device, DWORD ms) {
        if (pending && WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0) {
            Finish(device);
        }
    }
    // Cancels and waits: a request that does not end once cancelled is a finding.
    void End(HANDLE device) {
        if (!pending) {
            return;
        }
        CancelIoEx(device, &ov);
        if (WaitForSingleObject(ov.hEvent, kCancelBound) != WAIT_OBJECT_0) {
            Finding();
        }
        Finish(device);
    }
};

std::vector<std::byte> MakeBlock(FuzzedDataProvider& in) {
    TransferBlock block;
    std::memset(&block, 0, sizeof block);
    static constexpr std::array<BYTE, 5> kEndpoints = {0x00, EP_SERIAL_OUT, EP_SERIAL_IN,
                                                       EP_IMAGE_IN, 0x02};
    block.ucEndpointAddress =
        in.ConsumeBool() ? in.PickValueInArray(kEndpoints) : in.ConsumeIntegral<BYTE>();
    block.bmRequestType = in.ConsumeBool() ? 0x40 : in.ConsumeIntegral<BYTE>();
    block.bRequest =
        in.ConsumeBool() ? (in.ConsumeBool() ? 0xB2 : 0xB4) : in.ConsumeIntegral<BYTE>();
    block.wValue = in.ConsumeIntegral<WORD>();
    block.wIndex = in.ConsumeBool() ? 0 : in.ConsumeIntegral<WORD>();
    block.wLength = in.ConsumeBool() ? 0 : in.ConsumeIntegral<WORD>();
    block.dwTimeOut = in.ConsumeIntegralInRange<DWORD>(0, 1000);
    block.dwDataOffset = in.ConsumeBool() ? sizeof(TransferBlock) : in.ConsumeIntegral<DWORD>();
    block.dwDataLength = in.ConsumeBool() ? 0 : in.ConsumeIntegral<DWORD>();
    std::vector<std::byte> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    // Sometimes cut or lengthen the record, as a careless caller would.
    if (in.ConsumeBool()) {
        bytes.resize(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    }
    return bytes;
}

void Submit(FuzzedDataProvider& in, HANDLE device, Slot& slot) {
    static constexpr std::array<DWORD, 4> kCodes = {CTL_EP0_TRANSFER, CTL_SET_TRANSFER_SIZE,
                                                    CTL_ABORT_PIPE, CTL_DATA_TRANSFER};
    const DWORD code = in.ConsumeBool() ? in.PickValueInArray(kCodes) : in.ConsumeIntegral<DWORD>();
    if (code == CTL_EP0_TRANSFER || code == CTL_DATA_TRANSFER) {
        slot.input = MakeBlock(in);
    } else {
        const auto bytes = in.ConsumeBytes<std::byte>(in.ConsumeIntegralInRange<std::size_t>(0, 8));
        slot.input.assign(bytes.begin(), bytes.end());
    }
    slot.output.assign(in.ConsumeIntegralInRange<std::size_t>(0, kMaxOutput), std::byte{0x5A});
    ResetEvent(slot.ov.hEvent);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(device, code, slot.input.empty() ? nullptr : slot.input.data(),
                                    static_cast<DWORD>(slot.input.size()),
                                    slot.output.empty() ? nullptr : slot.output.data(),
                                    static_cast<DWORD>(slot.output.size()), &returned, &slot.ov);
    if (ok) {
        if (returned > slot.output.size()) {
            Finding();
        }
    } else if (GetLastError() == ERROR_IO_PENDING) {
        slot.pending = true;
    }
}

fx2::sim::Fault MakeFault(FuzzedDataProvider& in) {
    static constexpr std::array<std::uint8_t, 4> kEndpoints = {
        fx2::sim::kControlEndpoint, EP_SERIAL_OUT, EP_SERIAL_IN, EP_IMAGE_IN};
    fx2::sim::Fault fault;
    fault.kind = static_cast<fx2::sim::FaultKind>(in.ConsumeIntegralInRange<int>(0, 5));
    fault.endpoint = in.PickValueInArray(kEndpoints);
    fault.count = in.ConsumeIntegralInRange<unsigned>(1, 3);
    fault.bytes = in.ConsumeIntegralInRange<std::size_t>(0, 600);
    return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    {
        fx2::sim::SimulatedSystem system;
        const auto& board = system.Board();
        const std::string path = fx2::driver::InterfacePathFor(board->Info());
        const auto open = [&path] {
            return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        };
        HANDLE device = open();
        std::array<Slot, 4> slots;
        const auto endAll = [&] {
            for (Slot& slot : slots) {
                slot.End(device);
            }
        };

        for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
            Slot& slot = slots[in.ConsumeIntegralInRange<std::size_t>(0, slots.size() - 1)];
            switch (in.ConsumeIntegralInRange<int>(0, 7)) {
                case 0:
                case 1:
                    if (device != INVALID_HANDLE_VALUE && !slot.pending) {
                        Submit(in, device, slot);
                    }
                    break;
                case 2:
                    slot.Poll(device, in.ConsumeIntegralInRange<DWORD>(0, 5));
                    break;
                case 3:
                    slot.End(device);
                    break;
                case 4:
                    board->InjectFault(MakeFault(in));
                    break;
                case 5:
                    if (in.ConsumeBool()) {
                        system.Bus().Unplug(board);
                    } else {
                        system.Bus().Plug(board);  // powers it up afresh if it was pulled
                    }
                    break;
                case 6:
                    board->FailOpen(in.ConsumeBool() ? fx2::driver::UsbOpenError::AccessDenied
                                                    : fx2::driver::UsbOpenError::Busy);
                    break;
                case 7:  // close and open again
                    endAll();
                    if (device != INVALID_HANDLE_VALUE) {
                        CloseHandle(device);
                    }
                    device = open();
                    break;
            }
        }
        endAll();
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }
    if (fx2::platform::LiveHandleCount() != 0) {
        Finding();
    }
    return 0;
}
