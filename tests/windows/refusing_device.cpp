/*
 * Builds the pipe instances first and the symbolic link last, so the path never leads to a pipe
 * that does not exist yet. A failure at any step leaves a text in m_error and no link handle,
 * which makes Ok() false. Whatever was created up to then stays in the members for the destructor
 * to close.
 */
#include "tests/windows/refusing_device.h"

#include <winternl.h>


extern "C" NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                                     POBJECT_ATTRIBUTES ObjectAttributes,
                                                     PUNICODE_STRING TargetName);

namespace fx2test {

namespace {

constexpr ACCESS_MASK kSymbolicLinkAllAccess = 0xF0001;

// Converts char by char, which is right for ASCII text only.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

RefusingDevice::RefusingDevice(const std::string& interfacePath, int nOpenings) {
    // \\?\name is \??\name in the object namespace.
    if (interfacePath.rfind("\\\\?\\", 0) != 0) {
        m_error = "not an interface path: " + interfacePath;
        return;
    }
    // The process id keeps test programs that run at the same time from sharing a pipe.
    const std::string pipeName = "fx2refuse" + std::to_string(GetCurrentProcessId());
    for (int i = 0; i < nOpenings; ++i) {
        // No ConnectNamedPipe follows: a client can open an instance as soon as it exists.
        const HANDLE hPipe = CreateNamedPipeA(("\\\\.\\pipe\\" + pipeName).c_str(),
                                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0,
                                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (hPipe == INVALID_HANDLE_VALUE) {
            m_error = "CreateNamedPipeA failed with error " + std::to_string(GetLastError());
            return;
        }
        m_pipes.push_back(hPipe);
    }
    std::wstring linkName = L"\\??\\" + Widen(interfacePath.substr(4));
    std::wstring target = L"\\Device\\NamedPipe\\" + Widen(pipeName);
    UNICODE_STRING name;
    UNICODE_STRING targetName;
    RtlInitUnicodeString(&name, linkName.c_str());
    RtlInitUnicodeString(&targetName, target.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    const NTSTATUS status =
        NtCreateSymbolicLinkObject(&m_hLink, kSymbolicLinkAllAccess, &attributes, &targetName);
    if (status != 0) {
        m_hLink = nullptr;
        m_error = "NtCreateSymbolicLinkObject failed with status " +
                  std::to_string(static_cast<unsigned long>(status));
    }
}

RefusingDevice::~RefusingDevice() {
    // The link goes first, so the path stops resolving before its pipes disappear.
    if (m_hLink != nullptr) {
        CloseHandle(m_hLink);
    }
    for (const HANDLE hPipe : m_pipes) {
        CloseHandle(hPipe);
    }
}

}  // namespace fx2test
