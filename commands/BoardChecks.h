// The four board checks, each written once and returning what it found, with the constants and
// status texts they share: the dialog's handlers (CFx2Commands) show the status text, the command
// line adds the figures, the board choice and the exit code. Everything above depends on this
// header; it depends on nothing above it.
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
#include "protocol/fx2_board_protocol.h"

// Image test: 32 reads of 1 MiB each into one buffer, with a longer data wait.
inline constexpr DWORD FX2_IMAGE_TOTAL = 0x2000000;  // 33554432 bytes
inline constexpr DWORD FX2_IMAGE_CHUNK = 0x100000;   // 1048576 bytes
inline constexpr DWORD FX2_IMAGE_WAIT = 2000;        // ms
// Serial tests: one block of the bytes 0..255.
inline constexpr DWORD FX2_SERIAL_BLOCK = FX2_SERIAL_PATTERN_SIZE;  // 256 bytes

// The status texts. The image test's success text is built by fx2::ImageDoneText.
inline constexpr const char* FX2_MSG_BLANK = " ";
inline constexpr const char* FX2_MSG_NOT_FOUND = "Not found any device!";
inline constexpr const char* FX2_MSG_CANT_OPEN = "Can't open device!";
inline constexpr const char* FX2_MSG_RX_FAILED = "Unsuccessful receive!";
inline constexpr const char* FX2_MSG_TX_DONE = "Successful transmite!";
inline constexpr const char* FX2_MSG_TX_FAILED = "Unsuccessful transmite!";
inline constexpr const char* FX2_MSG_RX_DONE = "Successful receive!";
inline constexpr const char* FX2_MSG_RX_NOT_EQUAL = "Unsuccessful receive: data are not equal!";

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
// The default allocator: a non-throwing heap allocation.
std::unique_ptr<BYTE[]> AllocateImage(std::size_t nBytes);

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

// The image test's success text, "Receive <bytes> bytes in <seconds> seconds" with four
// decimals and '.' as the decimal point under every locale.
std::string ImageDoneText(DWORD dwBytes, double seconds);

}  // namespace fx2
