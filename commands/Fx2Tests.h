// The four tests, each written once and returning what it found: the dialog's handlers show the
// status text, the command line adds the figures, the board choice and the exit code.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/Fx2Failure.h"
#include "platform/win32.h"

namespace fx2 {

// How a test ended, beyond its status text.
enum class TestEnd {
    Passed,
    NoDevice,  // no board of the interface class present
    CantOpen,  // the board was found but could not be opened
    Failed,    // the transfer, the comparison or the memory for it failed
};

// What made a failed test fail, beyond TestEnd.
enum class TestFault {
    None,
    Device,        // a device operation failed: TestResult::failure names the request
    DataMismatch,  // the receive's bytes came whole but differ from the pattern
    NoMemory,      // the image test's buffer could not be had
    NoSerial,      // the serial-number test found no number on the board
};

// Where the received bytes first differ from the pattern 0..255.
struct DataMismatch {
    DWORD dwOffset = 0;
    BYTE bExpected = 0;
    BYTE bReceived = 0;
};

// Figures of one image read. Both clocks are read around the 32 reads only.
struct ImageFigures {
    DWORD dwBytes = 0;                             // bytes the successful reads delivered
    DWORD dwTicks = 0;                             // the millisecond tick counter's difference
    std::chrono::nanoseconds elapsed{};            // the steady clock's difference
    std::vector<std::chrono::nanoseconds> chunks;  // each read that was made, in order
};

struct TestResult {
    TestEnd end = TestEnd::Failed;
    // The status text the dialog shows at the end; `bShown` false when it leaves the line blank
    // (the serial-number test with no board present).
    std::string status;
    bool bShown = true;
    int nResult = 0;     // the last device operation's result code (FX2_OK, FX2_RX_FAILED, ...)
    DWORD dwError = 0;   // with CantOpen: the system error of the failed open
    DWORD dwMoved = 0;   // serial tests: the byte count the transfer reported
    std::string serial;  // serial-number test: the number found
    std::optional<ImageFigures> image;

    // Why it failed (TestEnd::Failed, and CantOpen for the open's record). `failure` is the
    // device object's record of the request that failed, copied before the object is deleted.
    TestFault fault = TestFault::None;
    std::optional<Fx2Failure> failure;
    std::optional<DWORD> imageChunk;  // image test: the read (0..31) that failed
    std::optional<DataMismatch> mismatch;

    bool Passed() const { return end == TestEnd::Passed; }
};

// Takes the image test's buffer; returns null when the memory cannot be had.
using ImageAllocator = std::unique_ptr<BYTE[]> (*)(std::size_t nBytes);

struct TestHooks {
    // Runs once the board is open, right before the transfer (the dialog clears its status
    // line here).
    std::function<void()> beforeTransfer;
    // Image test: runs after each read with the bytes delivered so far.
    std::function<void(DWORD dwDone)> afterChunk;
    // The transfer tests: the device handle right after the open, and the moment before the
    // device object (and with it the handle) goes. Between the two another thread may cancel
    // the handle's requests; once beforeClose has returned it must not touch the handle.
    std::function<void(HANDLE hDevice)> onOpened;
    std::function<void()> beforeClose;
};

// The three transfer tests open the board at `dwIndex` of the present boards.
TestResult RunImageTest(DWORD dwIndex, const TestHooks& hooks, ImageAllocator pfnAllocate);
TestResult RunTransmitTest(DWORD dwIndex, const TestHooks& hooks);
TestResult RunReceiveTest(DWORD dwIndex, const TestHooks& hooks);
// Reads the serial number of the board at `dwIndex` and opens the board that has that number.
// Passed only when there is a number and that board opened.
TestResult RunSerialNumberTest(DWORD dwIndex);

// The image test's success text with the dialog's format: bytes and seconds, four decimals.
std::string ImageDoneText(DWORD dwBytes, double seconds);

}  // namespace fx2
