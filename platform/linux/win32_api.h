// Linux implementation of the Win32 kernel and SetupAPI surface the program uses: the same
// names, types, values and semantics as on Windows, so that device/, commands/ and app/ compile
// unchanged on both platforms. Requests reach user-space drivers registered with
// platform/linux/io_manager.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types --------------------------------------------------------------------------
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using CHAR = char;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HDEVINFO = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PCSTR = const char*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;

// Left incomplete so that HWND is a pointer type of its own: a HANDLE or other void pointer does
// not convert to it without a cast.
struct HWND__;
using HWND = HWND__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, not null, so a null test misses it. SetupDiGetClassDevsA reports failure with this
// value.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define ANYSIZE_ARRAY 1
#define MAX_PATH 260

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using REFGUID = const GUID&;
using LPGUID = GUID*;

// Compares field by field and leaves at the first difference; SetupDiEnumDeviceInterfaces relies
// on it to match interface classes.
inline bool operator==(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
inline bool operator!=(REFGUID a, REFGUID b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED {
    ULONG_PTR Internal;      // request status while and after it runs (0x103 while pending)
    ULONG_PTR InternalHigh;  // bytes moved, once completed
    // Offset with OffsetHigh and Pointer share the same storage, so writing one overwrites the
    // other.
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// ---- Values ---------------------------------------------------------------------------------
#define ERROR_SUCCESS 0UL
#define ERROR_INVALID_FUNCTION 1UL
#define ERROR_FILE_NOT_FOUND 2UL
#define ERROR_PATH_NOT_FOUND 3UL
#define ERROR_ACCESS_DENIED 5UL
#define ERROR_INVALID_HANDLE 6UL
#define ERROR_NOT_ENOUGH_MEMORY 8UL
#define ERROR_INVALID_DATA 13UL
#define ERROR_OUTOFMEMORY 14UL
#define ERROR_GEN_FAILURE 31UL
#define ERROR_SHARING_VIOLATION 32UL
#define ERROR_NOT_SUPPORTED 50UL
#define ERROR_DEV_NOT_EXIST 55UL
#define ERROR_INVALID_PARAMETER 87UL
#define ERROR_SEM_TIMEOUT 121UL
// The expected result of a size query as well as of a short buffer; in the setup calls the
// required size has been stored by then.
#define ERROR_INSUFFICIENT_BUFFER 122UL
#define ERROR_BUSY 170UL
// Ends an enumeration: MemberIndex has gone past the last matching interface.
#define ERROR_NO_MORE_ITEMS 259UL
#define ERROR_OPERATION_ABORTED 995UL
#define ERROR_IO_INCOMPLETE 996UL
#define ERROR_IO_PENDING 997UL
#define ERROR_INVALID_FLAGS 1004UL
#define ERROR_IO_DEVICE 1117UL
#define ERROR_DEVICE_NOT_CONNECTED 1167UL
#define ERROR_NOT_FOUND 1168UL
#define ERROR_DEVICE_REMOVED 1617UL
#define ERROR_INVALID_USER_BUFFER 1784UL

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define OPEN_EXISTING 3UL
// Same bit as GENERIC_WRITE. The two stay apart only because CreateFileA takes access and flags in
// separate parameters.
#define FILE_FLAG_OVERLAPPED 0x40000000UL

#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
// Same value as WAIT_FAILED, but this one is a limit passed in and the other a result handed back.
#define INFINITE 0xFFFFFFFFUL

#define FILE_DEVICE_UNKNOWN 0x00000022UL
#define METHOD_BUFFERED 0UL
#define METHOD_IN_DIRECT 1UL
#define METHOD_OUT_DIRECT 2UL
#define METHOD_NEITHER 3UL
#define FILE_ANY_ACCESS 0UL
// Packs the method into bits 0-1, the function from bit 2, the access from bit 14 and the device
// type from bit 16. A function of 0x1000 or more would spill into the access bits. For example,
// type 0x22, function 0x800, METHOD_BUFFERED and FILE_ANY_ACCESS give 0x220000 | 0x2000 =
// 0x222000.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

// ---- SetupAPI records and values --------------------------------------------------------------
#define DIGCF_DEFAULT 0x00000001UL
#define DIGCF_PRESENT 0x00000002UL
// Takes interfaces of any class, so ClassGuid may then be null.
#define DIGCF_ALLCLASSES 0x00000004UL
#define DIGCF_PROFILE 0x00000008UL
// SetupDiGetClassDevsA fails with ERROR_INVALID_FLAGS unless this is set.
#define DIGCF_DEVICEINTERFACE 0x00000010UL

#define SPDRP_DEVICEDESC 0x00000000UL
#define SPDRP_FRIENDLYNAME 0x0000000CUL
#define REG_SZ 1UL

#define SPINT_ACTIVE 0x00000001UL
#define SPINT_DEFAULT 0x00000002UL
#define SPINT_REMOVED 0x00000004UL

// The caller sets cbSize to the size of the record before passing it in, or the call fails with
// ERROR_INVALID_USER_BUFFER. DevInst is the zero-based position in the list's snapshot and is what
// the lookups use, so a record has meaning only with the list that filled it.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// Reserved ties the record to its list: it holds the snapshot position plus one, so the third
// interface has 3 and 0 names none. Callers set cbSize and leave Reserved as the enumeration wrote
// it.
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// A header for a longer buffer. cbSize is the size of this declared structure, not of the
// allocation. The path starts at offset 4, so a path of 10 characters needs 4 + 10 + 1 = 15 bytes.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[ANYSIZE_ARRAY];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// ---- Kernel calls -----------------------------------------------------------------------------
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// The 32-bit millisecond count wraps after about 49.7 days. Unsigned subtraction of two readings
// still gives the elapsed time across the wrap: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms.
DWORD GetTickCount();
void Sleep(DWORD dwMilliseconds);

// ---- Setup calls ------------------------------------------------------------------------------
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
// MemberIndex counts matching interfaces, not snapshot positions: if only positions 1 and 4 match,
// index 1 yields position 4. An unreadable match uses up its index and fails with
// ERROR_GEN_FAILURE, so later indexes can still succeed.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Usually called twice: first with a null buffer and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but stores RequiredSize, then with a buffer of that size.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
// Serves only the description and the friendly name; another property, or one the device lacks,
// fails with ERROR_INVALID_DATA. RequiredSize counts the terminating null.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
