/*
 * Gives end-to-end tests their own channel to the simulated board, separate from the handle of the
 * program under test. The constructor finds the driver's interface path and opens it for
 * overlapped I/O; each board operation then packs its arguments into bytes and passes them to
 * Call, which issues one device control request and bounds the wait for it. RunCases is the entry
 * point for test programs: it trims the registered cases to those that suit the board's presence
 * before running them.
 */
#include "tests/windows/e2e/board_control.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tests/windows/wintest.h"


namespace fx2e2e {

namespace {

constexpr DWORD kCallWait = 2000;    // ms a private request may take; they complete at once
constexpr DWORD kCancelWait = 1000;  // ms for a request to end once cancelled
constexpr DWORD kEnableWait = 30000; // ms for the driver to enable the interface after a (slow) Wine start
const GUID kBoardClass = FX2TESTDRV_INTERFACE_GUID_INIT;

// The path of the board's interface: the one the driver registered on its root device node
// (other interfaces of the class may be listed too).
std::string BoardInterfacePath() {
    HDEVINFO hList = SetupDiGetClassDevsA(&kBoardClass, nullptr, nullptr,
                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hList == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string found;
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof(itf);
    for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInterfaces(hList, nullptr, &kBoardClass, i, &itf); ++i) {
        DWORD dwRequired = 0;
        // Sizing call: with no buffer it fails by design and only reports the bytes needed. A size
        // too small for the structure means it gave no usable answer, so the entry is skipped.
        SetupDiGetDeviceInterfaceDetailA(hList, &itf, nullptr, 0, &dwRequired, nullptr);
        if (dwRequired < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            continue;
        }
        std::vector<BYTE> detail(dwRequired);
        auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail.data());
        // This is the size of the fixed structure, not of the buffer; SetupAPI rejects any other
        // value.
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(hList, &itf, pDetail, dwRequired, nullptr, nullptr)) {
            std::string path = pDetail->DevicePath;
            std::string lower = path;
            // Only the copy is lowered, for a case-insensitive match; the path is returned as the
            // system spelled it.
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (lower.find("#fx2testdrv#") != std::string::npos) {
                found = path;
            }
        }
    }
    SetupDiDestroyDeviceInfoList(hList);
    return found;
}

}  // namespace

// Looks at least once, even with a wait of 0, then every 100 ms. The unsigned subtraction stays
// right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
std::string FindBoardPath(DWORD dwWait) {
    const DWORD t0 = GetTickCount();
    for (;;) {
        std::string path = BoardInterfacePath();
        if (!path.empty() || GetTickCount() - t0 >= dwWait) {
            return path;
        }
        Sleep(100);
    }
}

// Each byte adds two digits and a space, which with the terminator fill text exactly; the last
// space is dropped, so {0x01, 0xAB} gives "01 AB".
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string out;
    char text[4];
    for (BYTE b : bytes) {
        std::snprintf(text, sizeof(text), "%02X ", b);
        out += text;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

BoardControl::BoardControl() : m_path(FindBoardPath(kEnableWait)) {
    if (!m_path.empty()) {
        // Sharing both ways lets the program under test hold the interface open at the same time.
        // Without the overlapped flag DeviceIoControl could block and Call could not bound its
        // wait.
        m_hBoard = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    }
}

BoardControl::~BoardControl() {
    if (m_hBoard != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hBoard);
    }
}

// On entry the size of out is the room offered to the driver. Once the request has ended, even in
// failure, out is replaced at that same size, so only pdwBytes tells how much of it was filled; on
// the earlier returns both are left untouched.
bool BoardControl::Call(DWORD dwCode, const std::vector<BYTE>& in, std::vector<BYTE>& out,
                        DWORD* pdwBytes) {
    if (m_hBoard == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The request's record and buffers stay on the heap until the driver is done with them.
    struct Pending {
        OVERLAPPED ov{};
        std::vector<BYTE> in;
        std::vector<BYTE> out;
    };
    auto pending = std::make_unique<Pending>();
    pending->in = in;
    pending->out.resize(out.size());
    pending->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pending->ov.hEvent == nullptr) {
        return false;
    }
    DWORD dwBytes = 0;
    BOOL bDone = DeviceIoControl(m_hBoard, dwCode, pending->in.empty() ? nullptr : pending->in.data(),
                                 static_cast<DWORD>(pending->in.size()),
                                 pending->out.empty() ? nullptr : pending->out.data(),
                                 static_cast<DWORD>(pending->out.size()), &dwBytes, &pending->ov);
    // A request refused at once never signals its event, so waiting for it would only use up the
    // timeout.
    if (!bDone && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(pending->ov.hEvent);
        return false;
    }
    if (!bDone && WaitForSingleObject(pending->ov.hEvent, kCallWait) != WAIT_OBJECT_0) {
        // Cancelling only asks: the driver may still write to the buffers until the event is
        // signalled, hence the second wait.
        CancelIoEx(m_hBoard, &pending->ov);
        if (WaitForSingleObject(pending->ov.hEvent, kCancelWait) != WAIT_OBJECT_0) {
            // Still held by the driver: its buffers must outlive it.
            (void)pending.release();
            return false;
        }
    }
    // No wait is needed, as the request has ended on every path to here. A cancelled one normally
    // reports failure, unless it completed first.
    const bool bOk = GetOverlappedResult(m_hBoard, &pending->ov, &dwBytes, FALSE) != FALSE;
    CloseHandle(pending->ov.hEvent);
    out = std::move(pending->out);
    if (pdwBytes != nullptr) {
        *pdwBytes = dwBytes;
    }
    return bOk;
}

bool BoardControl::Reset() {
    std::vector<BYTE> none;
    return Call(FX2TESTDRV_CTL_RESET, {}, none, nullptr);
}

bool BoardControl::Arm(const Fault& fault) {
    Fx2ModelFault record{};
    record.kind = fault.kind;
    record.endpoint = fault.endpoint;
    record.after = fault.after;
    record.count = fault.count;
    record.bytes = fault.bytes;
    std::vector<BYTE> none;
    return Call(FX2TESTDRV_CTL_SET_FAULT, BytesOf(record), none, nullptr);
}

bool BoardControl::FeedSerialIn(const std::vector<BYTE>& bytes) {
    std::vector<BYTE> none;
    return Call(FX2TESTDRV_CTL_FEED_SERIAL_IN, bytes, none, nullptr);
}

bool BoardControl::ArmImage(DWORD nWords) {
    FX2TESTDRV_TRANSFER_BLOCK block{};
    block.bmRequestType = FX2TESTDRV_VENDOR_REQUEST_TYPE;
    block.bRequest = FX2TESTDRV_VR_IMAGE_REQUEST;
    // The word count travels in two halves: 0x12345 gives wValue 0x2345 and wIndex 0x0001.
    block.wValue = static_cast<WORD>(nWords & 0xFFFF);
    block.wIndex = static_cast<WORD>(nWords >> 16);
    block.dwTimeOut = 1000;
    block.dwDataOffset = FX2TESTDRV_TRANSFER_BLOCK_SIZE;
    std::vector<BYTE> out(FX2TESTDRV_TRANSFER_BLOCK_SIZE);
    return Call(FX2TESTDRV_CTL_EP0_TRANSFER, BytesOf(block), out, nullptr);
}

// A failed call or a reply of another size gives an all-zero state, not an error.
FX2TESTDRV_STATE BoardControl::State() {
    FX2TESTDRV_STATE state{};
    std::vector<BYTE> out(sizeof(FX2TESTDRV_STATE));
    DWORD dwBytes = 0;
    if (Call(FX2TESTDRV_CTL_GET_STATE, {}, out, &dwBytes) && dwBytes == sizeof(state)) {
        std::memcpy(&state, out.data(), sizeof(state));
    }
    return state;
}

std::vector<BYTE> BoardControl::SerialLog() {
    std::vector<BYTE> out(FX2TESTDRV_SERIAL_LOG_SIZE);
    DWORD dwBytes = 0;
    if (!Call(FX2TESTDRV_CTL_GET_SERIAL_LOG, {}, out, &dwBytes)) {
        return {};
    }
    // Trims the full-size buffer to the bytes logged; an empty result can also mean that the call
    // failed.
    out.resize(dwBytes);
    return out;
}

int RunCases(int argc, char** argv, int arg) {
    const bool bNoBoard = argc > arg && std::strcmp(argv[arg], "--no-board") == 0;
    if (bNoBoard) {
        ++arg;
    }
    auto& cases = wintest::Cases();
    // Drops from the shared list each case whose NoBoard_ prefix disagrees with the mode.
    std::erase_if(cases, [bNoBoard](const wintest::Case& c) {
        return (std::strncmp(c.name, "NoBoard_", 8) == 0) != bNoBoard;
    });
    // Checked once here, so that a missing board gives one failure instead of a long wait in each
    // BoardControl constructor.
    if (!bNoBoard && FindBoardPath(kEnableWait).empty()) {
        std::printf("FAIL the simulated board is installed\n0 passed, 1 failed\n");
        return 1;
    }
    return wintest::RunAll(argc > arg ? argv[arg] : nullptr);
}

}  // namespace fx2e2e
