// The four test commands behind the dialog's buttons. Each runs to its end on the caller's
// thread, owns its device object for exactly its own duration and reports its outcome on the
// status line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "commands/Fx2Tests.h"
#include "commands/StatusLine.h"
#include "platform/win32.h"
#include "protocol/fx2_board_protocol.h"

// Image test: 32 reads of 1 MiB each into one buffer, with a longer data wait.
inline constexpr DWORD FX2_IMAGE_TOTAL = 0x2000000;  // 33554432 bytes
inline constexpr DWORD FX2_IMAGE_CHUNK = 0x100000;   // 1048576 bytes
inline constexpr DWORD FX2_IMAGE_WAIT = 2000;        // ms
// Serial tests: one block of the bytes 0..255.
inline constexpr DWORD FX2_SERIAL_BLOCK = FX2_SERIAL_PATTERN_SIZE;  // 256 bytes

// The status texts.
inline constexpr const char* FX2_MSG_BLANK = " ";
inline constexpr const char* FX2_MSG_NOT_FOUND = "Not found any device!";
inline constexpr const char* FX2_MSG_CANT_OPEN = "Can't open device!";
inline constexpr const char* FX2_MSG_IMAGE_DONE = "Receive %d bytes in %.4f seconds";
// FX2_MSG_IMAGE_DONE with its two numbers; the same text under every locale ("1.2340").
std::string FormatImageDone(DWORD dwBytes, double seconds);
inline constexpr const char* FX2_MSG_RX_FAILED = "Unsuccessful receive!";
inline constexpr const char* FX2_MSG_TX_DONE = "Successful transmite!";
inline constexpr const char* FX2_MSG_TX_FAILED = "Unsuccessful transmite!";
inline constexpr const char* FX2_MSG_RX_DONE = "Successful receive!";
inline constexpr const char* FX2_MSG_RX_NOT_EQUAL = "Unsuccessful receive: data are not equal!";

class CFx2Commands {
public:
    // Takes the image test's buffer; returns null when the memory cannot be had.
    using ImageAllocator = std::unique_ptr<BYTE[]> (*)(std::size_t nBytes);

    explicit CFx2Commands(fx2::StatusLine& status, ImageAllocator pfnAllocate = AllocateImage);

    void OnReceiveImage();
    void OnTransmitSerial();
    void OnReceiveSerial();
    void OnGetSerialNumber();

    // The default allocator: a non-throwing heap allocation.
    static std::unique_ptr<BYTE[]> AllocateImage(std::size_t nBytes);

    // What the last command found, beyond its status text: why it failed, which request.
    const fx2::TestResult& LastResult() const { return m_lastResult; }

private:
    fx2::StatusLine& m_status;
    ImageAllocator m_pfnAllocate;
    fx2::TestResult m_lastResult;
};
