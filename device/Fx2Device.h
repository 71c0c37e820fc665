// CFx2Device: one board of the interface class FX2_INTERFACE_GUID. It finds, describes and opens
// boards, and turns each test operation into the driver requests with their waits and aborts.
#pragma once

#include <string>

#include "device/Fx2Failure.h"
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
    // The request that failed in the last operation, and how it ended; kind None when none
    // did. Each operation (Open, OpenBySerial, Transmit, Receive, ReceiveImage, SetBaudRate)
    // starts it afresh. Where one failure led to another (a vendor request that stalled, then
    // the read it was to arm), it names the first. A request can fail in an operation that
    // still succeeds (the transfer size at Open): the result code says whether it did.
    const Fx2Failure& LastFailure() const { return m_failure; }

private:
    // How one request ended.
    enum class RequestEnd {
        Completed,  // the event was signalled within the wait
        TimedOut,   // submitted, still in the driver after the wait
        Refused,    // refused at once by DeviceIoControl: never pending, never signalled
    };

    // How the last request run by RunRequest ended, beyond RequestEnd.
    struct Completion {
        DWORD dwError = ERROR_SUCCESS;  // refusal error, or the completion's Win32 error
        DWORD dwStatus = 0;             // the completion record's status once it completed
        DWORD dwWaitedMs = 0;           // the time from submission to the end of the wait
    };

    RequestEnd RunRequest(DWORD dwCode, LPVOID pIn, DWORD dwInLength, LPVOID pOut,
                          DWORD dwOutLength, DWORD* pdwCount, DWORD dwWait, bool bFetchCount);
    void EndOutstanding(bool bRequestPending, BYTE eptAddress, DWORD dwBudget);
    void AbortTransfer(RequestEnd end, BYTE eptAddress, DWORD dwAbortWait);
    bool SendVendorRequest(BYTE bRequest, WORD wValue, WORD wIndex);
    bool LastCompletedWithError() const;
    void RecordFailure(RequestEnd end, DWORD dwControlCode, BYTE bRequest, BYTE ucEndpoint,
                       DWORD dwMoved, DWORD dwAsked);

    GUID m_guid;
    HANDLE m_hDevice;
    char m_szPath[FX2_TEXT_BUFFER];
    DWORD m_dwTimeout;
    OVERLAPPED m_ov;
    Completion m_last;
    Fx2Failure m_failure;
};
