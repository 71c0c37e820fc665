// CFx2Device discovery and selection: every call builds its own list of the boards present now,
// under the object's interface class, and destroys it before returning.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "device/Fx2Device.h"
#include "platform/ascii_text.h"

namespace {

// Copies at most FX2_TEXT_BUFFER - 1 characters of `src` into a FX2_TEXT_BUFFER-byte buffer and
// terminates it.
void CopyBounded(char* dest, const char* src) {
    std::size_t n = 0;
    while (n < FX2_TEXT_BUFFER - 1 && src[n] != '\0') {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = '\0';
}

// Serial numbers compare with the ASCII letters' case ignored and every other byte as it is.
bool SameSerial(const char* a, const char* b) { return fx2::EqualIgnoringAsciiCase(a, b); }

// Reads a text property into the FX2_TEXT_BUFFER-byte `fname`; false when the device has no such
// property or its value, with its terminator, does not fit.
bool ReadTextProperty(HDEVINFO hList, SP_DEVINFO_DATA& did, DWORD dwProperty, char* fname) {
    std::memset(fname, 0, FX2_TEXT_BUFFER);
    if (!SetupDiGetDeviceRegistryPropertyA(hList, &did, dwProperty, nullptr,
                                           reinterpret_cast<PBYTE>(fname), FX2_TEXT_BUFFER,
                                           nullptr)) {
        return false;
    }
    // A stored value need not carry its terminator: one that fills the whole buffer does not fit.
    return fname[FX2_TEXT_BUFFER - 1] == '\0';
}

}  // namespace

DWORD CFx2Device::GetDeviceCount() {
    DWORD dwCount = 0;
    HDEVINFO hList =
        SetupDiGetClassDevsA(&m_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hList == INVALID_HANDLE_VALUE) {
        return 0;
    }
    SP_DEVICE_INTERFACE_DATA deviceInfoData;
    for (DWORD i = 0; i < FX2_MAX_DEVICES; ++i) {
        std::memset(&deviceInfoData, 0, sizeof(deviceInfoData));
        deviceInfoData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
        if (SetupDiEnumDeviceInterfaces(hList, nullptr, &m_guid, i, &deviceInfoData)) {
            ++dwCount;
        } else if (GetLastError() == ERROR_NO_MORE_ITEMS) {
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(hList);
    return dwCount;
}

void CFx2Device::GetDeviceInfo(DWORD dwIndex, DeviceInfo& info) {
    info.name.clear();
    info.path.clear();
    info.serial.clear();

    HDEVINFO hList =
        SetupDiGetClassDevsA(&m_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hList == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVICE_INTERFACE_DATA deviceInfoData;
    std::memset(&deviceInfoData, 0, sizeof(deviceInfoData));
    deviceInfoData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
    if (!SetupDiEnumDeviceInterfaces(hList, nullptr, &m_guid, dwIndex, &deviceInfoData)) {
        SetupDiDestroyDeviceInfoList(hList);
        return;
    }

    DWORD requiredLength = 0;
    SetupDiGetDeviceInterfaceDetailA(hList, &deviceInfoData, nullptr, 0, &requiredLength, nullptr);
    // The detail record must at least hold its fixed part; anything less (or no memory) ends the
    // call as a failed detail request does.
    if (requiredLength < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetupDiDestroyDeviceInfoList(hList);
        return;
    }
    std::unique_ptr<BYTE[]> detailBuffer(new (std::nothrow) BYTE[requiredLength]);
    if (!detailBuffer) {
        SetupDiDestroyDeviceInfoList(hList);
        return;
    }
    auto* pDetail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detailBuffer.get());
    std::memset(pDetail, 0, requiredLength);
    pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

    SP_DEVINFO_DATA did;
    std::memset(&did, 0, sizeof(did));
    did.cbSize = sizeof(SP_DEVINFO_DATA);
    if (!SetupDiGetDeviceInterfaceDetailA(hList, &deviceInfoData, pDetail, requiredLength, nullptr,
                                          &did)) {
        SetupDiDestroyDeviceInfoList(hList);
        return;
    }
    // The path ends inside the buffer even if the system filled it to the last byte.
    detailBuffer[requiredLength - 1] = 0;

    char fname[FX2_TEXT_BUFFER];
    if (!ReadTextProperty(hList, did, SPDRP_FRIENDLYNAME, fname) &&
        !ReadTextProperty(hList, did, SPDRP_DEVICEDESC, fname)) {
        CopyBounded(fname, pDetail->DevicePath);
    }
    info.name = fname;
    info.path = pDetail->DevicePath;
    ParseSerial(info.path, &info.serial);

    SetupDiDestroyDeviceInfoList(hList);
}

void CFx2Device::ParseSerial(const std::string& path, std::string* pSerial) {
    // Positions are unsigned and a missing '#' is npos, whose arithmetic wraps: one past it is
    // the start, and a length of npos means the rest of the text. The result is the text between
    // the second and the last '#', empty when there are fewer than three.
    std::string temp = path;
    std::size_t last = temp.rfind('#');
    std::size_t first = temp.find('#');
    temp = temp.substr(first + 1, last - first);
    last = temp.rfind('#');
    first = temp.find('#');
    temp = temp.substr(first + 1, last - first - 1);
    if (pSerial != nullptr) {
        *pSerial += temp;
    }
}

int CFx2Device::GetSerialNumber(DWORD dwIndex, char* szSerial) {
    DeviceInfo dev("", "", "");
    GetDeviceInfo(dwIndex, dev);
    if (dev.serial.empty()) {
        return FX2_NO_SERIAL;
    }
    CopyBounded(szSerial, dev.serial.c_str());
    return FX2_OK;
}

int CFx2Device::Open(DWORD dwIndex) {
    m_failure = Fx2Failure{};
    DeviceInfo dev("", "", "");
    GetDeviceInfo(dwIndex, dev);
    CopyBounded(m_szPath, dev.path.c_str());

    m_hDevice = CreateFileA(m_szPath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        // The caller reads the open's error from the thread right after: it is left as it is.
        const DWORD dwError = GetLastError();
        m_failure.kind = Fx2FailureKindOf(dwError, 0) == Fx2FailureKind::BoardGone
                             ? Fx2FailureKind::BoardGone
                             : Fx2FailureKind::Refused;
        m_failure.dwError = dwError;
        SetLastError(dwError);
        return FX2_NOT_OPEN;
    }
    TransferSizeInfo info;
    info.ucEndpointAddress = EP_IMAGE_IN;
    info.dwTransferSize = IMAGE_TRANSFER_SIZE;
    SetTransferSize(&info);
    return FX2_OK;
}

int CFx2Device::OpenBySerial(const char* szSerial) {
    m_failure = Fx2Failure{};
    const DWORD n = GetDeviceCount();
    for (DWORD i = 0; i < n; ++i) {
        char chArr[FX2_TEXT_BUFFER] = "";
        if (GetSerialNumber(i, chArr) == FX2_OK && SameSerial(chArr, szSerial)) {
            // The match is found; whether it could be opened is the caller's answer.
            return Open(i);
        }
    }
    m_hDevice = INVALID_HANDLE_VALUE;
    return FX2_NOT_OPEN;
}
