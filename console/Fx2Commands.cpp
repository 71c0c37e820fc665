#include "console/Fx2Commands.h"

#include <cstring>
#include <new>
#include <string>

#include "console/NumberText.h"
#include "device/Fx2Device.h"

namespace {

// Steps shared by the three transfer tests: a device object on the heap, a device present,
// device 0 opened. On failure the status line says why and the object is already gone.
std::unique_ptr<CFx2Device> OpenFirstDevice(fx2::StatusLine& status) {
    auto dev = std::make_unique<CFx2Device>();
    if (dev->GetDeviceCount() == 0) {
        status.SetText(FX2_MSG_NOT_FOUND);
        return nullptr;
    }
    if (dev->Open(0) != FX2_OK) {
        status.SetText(FX2_MSG_CANT_OPEN);
        return nullptr;
    }
    return dev;
}

// Clears the line and shows it cleared before the transfer starts.
void ClearStatus(fx2::StatusLine& status) {
    status.SetText(FX2_MSG_BLANK);
    status.RepaintNow();
}

}  // namespace

std::string FormatImageDone(DWORD dwBytes, double seconds) {
    // FX2_MSG_IMAGE_DONE filled in with '.' as the decimal point, whatever the user's locale.
    return "Receive " + fx2::IntegerText(static_cast<int>(dwBytes)) + " bytes in " +
           fx2::FixedText(seconds, 4) + " seconds";
}

CFx2Commands::CFx2Commands(fx2::StatusLine& status, ImageAllocator pfnAllocate)
    : m_status(status), m_pfnAllocate(pfnAllocate != nullptr ? pfnAllocate : AllocateImage) {}

std::unique_ptr<BYTE[]> CFx2Commands::AllocateImage(std::size_t nBytes) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[nBytes]);
}

void CFx2Commands::OnReceiveImage() {
    DWORD dwTotal = 0;
    std::unique_ptr<CFx2Device> dev = OpenFirstDevice(m_status);
    if (!dev) {
        return;
    }

    std::unique_ptr<BYTE[]> buf = m_pfnAllocate(FX2_IMAGE_TOTAL);
    if (!buf) {
        // Without the buffer there is nothing to time: report the test as failed.
        m_status.SetText(FX2_MSG_RX_FAILED);
        return;
    }
    std::memset(buf.get(), 0xFF, FX2_IMAGE_TOTAL);
    dev->SetTimeout(FX2_IMAGE_WAIT);
    bool bSuccess = true;
    ClearStatus(m_status);

    // Only the reads are timed.
    const DWORD t0 = GetTickCount();
    for (DWORD k = 0; k < FX2_IMAGE_TOTAL / FX2_IMAGE_CHUNK; ++k) {
        DWORD dwBytesReturned = 0;
        const int result = dev->ReceiveImage(buf.get() + dwTotal, FX2_IMAGE_CHUNK, &dwBytesReturned);
        bSuccess = bSuccess && result == FX2_OK;
        if (!bSuccess) {
            break;
        }
        dwTotal += dwBytesReturned;
    }
    const DWORD t1 = GetTickCount();
    const DWORD dwElapsed = t1 - t0;  // unsigned: right across a wrap of the counter
    const double seconds = static_cast<double>(dwElapsed) / 1000.0;

    std::string s;
    if (bSuccess) {
        s = FormatImageDone(dwTotal, seconds);
    } else {
        s = FX2_MSG_RX_FAILED;
    }
    m_status.SetText(s.c_str());
}

void CFx2Commands::OnTransmitSerial() {
    BYTE buf[FX2_SERIAL_BLOCK];
    for (DWORD i = 0; i < FX2_SERIAL_BLOCK; ++i) {
        buf[i] = static_cast<BYTE>(i);
    }
    std::unique_ptr<CFx2Device> dev = OpenFirstDevice(m_status);
    if (!dev) {
        return;
    }
    ClearStatus(m_status);

    // The result code is not used: the moved count alone decides.
    DWORD dwBytesWritten = 0;
    dev->Transmit(buf, FX2_SERIAL_BLOCK, &dwBytesWritten);
    std::string s = dwBytesWritten == FX2_SERIAL_BLOCK ? FX2_MSG_TX_DONE : FX2_MSG_TX_FAILED;
    m_status.SetText(s.c_str());
}

void CFx2Commands::OnReceiveSerial() {
    BYTE buf[FX2_SERIAL_BLOCK];
    std::memset(buf, 0, sizeof(buf));
    std::unique_ptr<CFx2Device> dev = OpenFirstDevice(m_status);
    if (!dev) {
        return;
    }
    ClearStatus(m_status);

    // The result code is not used: the received count and the bytes decide.
    DWORD dwBytesReturned = 0;
    dev->Receive(buf, FX2_SERIAL_BLOCK, &dwBytesReturned);
    std::string s;
    if (dwBytesReturned != FX2_SERIAL_BLOCK) {
        s = FX2_MSG_RX_FAILED;
    } else {
        bool bEqual = true;
        for (DWORD i = 0; i < FX2_SERIAL_BLOCK; ++i) {
            if (buf[i] != static_cast<BYTE>(i)) {
                bEqual = false;
                break;
            }
        }
        s = bEqual ? FX2_MSG_RX_DONE : FX2_MSG_RX_NOT_EQUAL;
    }
    m_status.SetText(s.c_str());
}

void CFx2Commands::OnGetSerialNumber() {
    char chArr[FX2_TEXT_BUFFER] = {};
    ClearStatus(m_status);

    auto dev = std::make_unique<CFx2Device>();
    if (dev->GetDeviceCount() > 0) {
        dev->GetSerialNumber(0, chArr);
        m_status.SetText(chArr);
        // Opens the board that has this number (and closes it again with the object).
        dev->OpenBySerial(chArr);
    }
}
