// CFx2Device: one board of the interface class FX2_INTERFACE_GUID. It finds, describes and opens
// boards, and turns each test operation into the driver requests with their waits and aborts.
#pragma once

#include <string>

#include "device/Fx2Ioctl.h"
#include "platform/win32.h"

// Result codes of the device operations.
inline constexpr int FX2_OK = 0;
inline constexpr int FX2_NOT_OPEN = 1;
inline constexpr int FX2_RX_FAILED = 2;
inline constexpr int FX2_TX_FAILED = 4;
inline constexpr int FX2_BAD_BAUD = 6;
inline constexpr int FX2_CONTROL_TIMEOUT = 8;
inline constexpr int FX2_NO_SERIAL = 255;

// Most interfaces GetDeviceCount looks at.
inline constexpr DWORD FX2_MAX_DEVICES = 127;
// Characters of a path, name or serial number kept in the fixed 256-byte buffers.
inline constexpr DWORD FX2_TEXT_BUFFER = 256;

// Wait limits, in milliseconds.
inline constexpr DWORD FX2_DEFAULT_TIMEOUT = 1000;   // data transfers, until SetTimeout
inline constexpr DWORD FX2_CONTROL_WAIT = 1000;      // vendor requests, transfer size, serial abort

// One present board.
struct DeviceInfo {
    DeviceInfo(std::string path_, std::string name_, std::string serial_)
        : path(std::move(path_)), name(std::move(name_)), serial(std::move(serial_)) {}

    std::string path;    // interface path, passed to CreateFileA
    std::string name;    // friendly name, else device description, else the path
    std::string serial;  // the serial number cut out of the path; empty if none
};

class CFx2Device {
public:
    CFx2Device();
    ~CFx2Device();
    CFx2Device(const CFx2Device&) = delete;
    CFx2Device& operator=(const CFx2Device&) = delete;

    // Transfers.
    void Close();
    void SetTimeout(DWORD dwTimeout);
    void SetTransferSize(TransferSizeInfo* pInfo);
    int Transmit(const BYTE* pData, DWORD dwLength, DWORD* pdwBytesWritten);
    int Receive(BYTE* pBuffer, DWORD dwLength, DWORD* pdwBytesReturned);
    int ReceiveImage(BYTE* pBuffer, DWORD dwLength, DWORD* pdwBytesReturned);
    int SetBaudRate(DWORD dwBaudRate);

    // Discovery and selection.
    DWORD GetDeviceCount();
    void GetDeviceInfo(DWORD dwIndex, DeviceInfo& info);
    int GetSerialNumber(DWORD dwIndex, char* szSerial);  // szSerial: FX2_TEXT_BUFFER bytes
    int Open(DWORD dwIndex);
    int OpenBySerial(const char* szSerial);
    static void ParseSerial(const std::string& path, std::string* pSerial);

    // Read-only views for callers that need to know the object's state.
    HANDLE Handle() const { return m_hDevice; }
    DWORD Timeout() const { return m_dwTimeout; }
    const char* Path() const { return m_szPath; }

private:
    // How one request ended.
    enum class RequestEnd {
        Completed,  // the event was signalled within the wait
        TimedOut,   // submitted, still in the driver after the wait
        Refused,    // refused at once by DeviceIoControl: never pending, never signalled
    };

    RequestEnd RunRequest(DWORD dwCode, LPVOID pIn, DWORD dwInLength, LPVOID pOut,
                          DWORD dwOutLength, DWORD* pdwCount, DWORD dwWait, bool bFetchCount);
    void EndOutstanding(bool bRequestPending, BYTE eptAddress, DWORD dwBudget);
    void AbortTransfer(RequestEnd end, BYTE eptAddress, DWORD dwAbortWait);
    bool SendVendorRequest(BYTE bRequest, WORD wValue, WORD wIndex);

    GUID m_guid;
    HANDLE m_hDevice;
    char m_szPath[FX2_TEXT_BUFFER];
    DWORD m_dwTimeout;
    OVERLAPPED m_ov;
};
