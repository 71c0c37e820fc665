// Discovery, opening and the test commands against the real SetupAPI and kernel calls of the
// Windows build, run under Wine: first with no board, then with interfaces of the board's class
// registered in the prefix the way a driver installation leaves them, and with an interface
// path that opens something that refuses every request.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/Fx2Commands.h"
#include "device/Fx2Device.h"
#include "tests/windows/fake_interfaces.h"
#include "tests/windows/refusing_device.h"
#include "tests/windows/wintest.h"

using fx2test::FakeInterface;
using fx2test::RefusingDevice;

namespace {

// A status line that keeps every text it was given, and counts the repaints.
class RecordingStatus : public fx2::StatusLine {
public:
    void SetText(const char* text) override { texts.emplace_back(text); }
    void RepaintNow() override { ++repaints; }

    std::vector<std::string> texts;
    int repaints = 0;
};

using Command = void (CFx2Commands::*)();
struct CommandCase {
    const char* name;
    Command command;
};
constexpr CommandCase kTransferCommands[] = {
    {"OnReceiveImage", &CFx2Commands::OnReceiveImage},
    {"OnTransmitSerial", &CFx2Commands::OnTransmitSerial},
    {"OnReceiveSerial", &CFx2Commands::OnReceiveSerial},
};

// What a command showed, as "name: text|text|...", so that a failed check names the command.
std::string Transcript(const char* name, Command command) {
    RecordingStatus status;
    CFx2Commands commands(status);
    (commands.*command)();
    std::string out = std::string(name) + ":";
    for (std::size_t i = 0; i < status.texts.size(); ++i) {
        out += (i == 0 ? " " : "|") + status.texts[i];
    }
    return out;
}

std::string Expected(const char* name, std::initializer_list<const char*> texts) {
    std::string out = std::string(name) + ":";
    bool bFirst = true;
    for (const char* text : texts) {
        out += (bFirst ? " " : "|") + std::string(text);
        bFirst = false;
    }
    return out;
}

// The board's interfaces registered for one case; all share one device name, so the system
// numbers their instances 0000, 0001, ...
constexpr const char* kBoardName = "FX2TEST";

std::string LastComponent(const std::string& instanceId) {
    return instanceId.substr(instanceId.rfind('\\') + 1);
}

DeviceInfo Describe(CFx2Device& dev, DWORD dwIndex) {
    DeviceInfo info("", "", "");
    dev.GetDeviceInfo(dwIndex, info);
    return info;
}

}  // namespace

WT_CASE(WithNoBoardNothingIsFoundOrOpened) {
    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 0UL);

    DeviceInfo info("left", "over", "text");
    dev.GetDeviceInfo(0, info);
    WT_CHECK_EQ(info.path, "");
    WT_CHECK_EQ(info.name, "");
    WT_CHECK_EQ(info.serial, "");

    char chArr[FX2_TEXT_BUFFER] = "untouched";
    WT_CHECK_EQ(dev.GetSerialNumber(0, chArr), FX2_NO_SERIAL);
    WT_CHECK_EQ(std::string(chArr), "untouched");

    WT_CHECK_EQ(dev.Open(0), FX2_NOT_OPEN);
    WT_CHECK(dev.Handle() == INVALID_HANDLE_VALUE);
    WT_CHECK_EQ(std::string(dev.Path()), "");
}

WT_CASE(WithNoBoardTheCommandsSayNotFound) {
    for (const CommandCase& c : kTransferCommands) {
        WT_CHECK_EQ(Transcript(c.name, c.command), Expected(c.name, {FX2_MSG_NOT_FOUND}));
    }
    // The serial-number query clears the line and shows nothing else.
    WT_CHECK_EQ(Transcript("OnGetSerialNumber", &CFx2Commands::OnGetSerialNumber),
                Expected("OnGetSerialNumber", {FX2_MSG_BLANK}));
}

WT_CASE(RegisteredInterfacesAreCountedAndDescribed) {
    const std::string longName(300, 'N');
    struct Board {
        std::optional<std::string> friendlyName;
        std::optional<std::string> description;
        const char* expectedName;  // null: the interface path
    };
    const Board boards[] = {
        {"FX2 Board (friendly)", "FX2 Board (description)", "FX2 Board (friendly)"},
        {std::nullopt, "Only a description", "Only a description"},
        {std::nullopt, std::nullopt, nullptr},
        // A friendly name that does not fit the 256-byte buffer counts as absent.
        {longName, "Description after a long name", "Description after a long name"},
    };
    std::vector<std::unique_ptr<FakeInterface>> present;
    for (const Board& board : boards) {
        present.push_back(std::make_unique<FakeInterface>(FX2_INTERFACE_GUID, kBoardName,
                                                          board.friendlyName, board.description));
        WT_REQUIRE(present.back()->Ok());
    }
    // An interface of another class is not the board's.
    const GUID otherClass = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const FakeInterface other(otherClass, kBoardName, std::string("Not a board"), std::nullopt);
    WT_REQUIRE(other.Ok());

    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 4UL);

    std::vector<bool> seen(present.size(), false);
    for (DWORD i = 0; i < 4; ++i) {
        const DeviceInfo info = Describe(dev, i);
        std::size_t k = 0;
        while (k < present.size() && present[k]->Path() != info.path) {
            ++k;
        }
        WT_CHECK(k < present.size());
        if (k == present.size()) {
            continue;
        }
        WT_CHECK(!seen[k]);
        seen[k] = true;
        const FakeInterface& board = *present[k];
        // The path as the system gives it: \\?\root#fx2test#NNNN#{class}, lower case.
        WT_CHECK_EQ(info.path.rfind("\\\\?\\root#fx2test#", 0), 0U);
        WT_CHECK_EQ(info.path.substr(info.path.size() - 38), fx2test::GuidText(FX2_INTERFACE_GUID));
        WT_CHECK_EQ(info.name, boards[k].expectedName != nullptr ? std::string(boards[k].expectedName)
                                                                 : info.path);
        // The serial number is the instance part of the path: the generated instance number.
        const std::string instance = LastComponent(board.InstanceId());
        WT_CHECK_EQ(info.serial, instance);
        char chArr[FX2_TEXT_BUFFER] = "";
        WT_CHECK_EQ(dev.GetSerialNumber(i, chArr), FX2_OK);
        WT_CHECK_EQ(std::string(chArr), instance);
    }
    WT_CHECK_EQ(Describe(dev, 4).path, "");
}

WT_CASE(AnInterfaceThatCannotBeOpenedFailsTheCommands) {
    const FakeInterface board(FX2_INTERFACE_GUID, kBoardName, std::string("FX2 Board"), std::nullopt);
    WT_REQUIRE(board.Ok());
    const std::string serial = LastComponent(board.InstanceId());

    // Nothing serves the path: CreateFileA fails.
    CFx2Device dev;
    WT_CHECK_EQ(dev.Open(0), FX2_NOT_OPEN);
    WT_CHECK(dev.Handle() == INVALID_HANDLE_VALUE);
    WT_CHECK_EQ(std::string(dev.Path()), board.Path());

    CFx2Device bySerial;
    bySerial.OpenBySerial(serial.c_str());
    WT_CHECK(bySerial.Handle() == INVALID_HANDLE_VALUE);

    for (const CommandCase& c : kTransferCommands) {
        WT_CHECK_EQ(Transcript(c.name, c.command), Expected(c.name, {FX2_MSG_CANT_OPEN}));
    }
    WT_CHECK_EQ(Transcript("OnGetSerialNumber", &CFx2Commands::OnGetSerialNumber),
                Expected("OnGetSerialNumber", {FX2_MSG_BLANK, serial.c_str()}));
}

WT_CASE(RemovedInterfacesAreNoLongerListed) {
    std::string path;
    {
        const FakeInterface board(FX2_INTERFACE_GUID, kBoardName, std::nullopt, std::nullopt);
        WT_REQUIRE(board.Ok());
        path = board.Path();
        CFx2Device dev;
        WT_CHECK_EQ(dev.GetDeviceCount(), 1UL);
    }
    CFx2Device dev;
    WT_CHECK_EQ(dev.GetDeviceCount(), 0UL);
    WT_CHECK_EQ(Describe(dev, 0).path, "");
    // The helper leaves nothing of the interface in the registry.
    HKEY hKey = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                      fx2test::DeviceClassesKey(FX2_INTERFACE_GUID, path).c_str(), 0,
                                      KEY_READ, &hKey);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(hKey);
    }
    WT_CHECK_EQ(status, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// A request that DeviceIoControl refuses at once never becomes pending and its event is never
// signalled: the device object must not wait for it, nor fetch a result with a wait. Each of
// these operations would take at least its 1000 ms wait if it did, or hang.
WT_CASE(RequestsRefusedAtOnceAreNotWaitedFor) {
    const FakeInterface board(FX2_INTERFACE_GUID, kBoardName, std::string("FX2 Board"), std::nullopt);
    WT_REQUIRE(board.Ok());
    const RefusingDevice refusing(board.Path());
    WT_REQUIRE(refusing.Ok());

    const DWORD t0 = GetTickCount();
    CFx2Device dev;
    WT_CHECK_EQ(dev.Open(0), FX2_OK);  // the transfer-size request is refused, unexamined
    WT_REQUIRE(dev.Handle() != INVALID_HANDLE_VALUE);

    BYTE buf[256] = {};
    DWORD dwCount = 1234;
    WT_CHECK_EQ(dev.Transmit(buf, sizeof(buf), &dwCount), FX2_TX_FAILED);
    WT_CHECK(dwCount != sizeof(buf));
    dwCount = 1234;
    WT_CHECK_EQ(dev.Receive(buf, sizeof(buf), &dwCount), FX2_RX_FAILED);
    WT_CHECK_EQ(dwCount, 0UL);
    dwCount = 1234;
    WT_CHECK_EQ(dev.ReceiveImage(buf, sizeof(buf), &dwCount), FX2_CONTROL_TIMEOUT);
    WT_CHECK_EQ(dwCount, 0UL);
    WT_CHECK_EQ(dev.SetBaudRate(9600), FX2_CONTROL_TIMEOUT);
    dev.Close();
    const DWORD dwElapsed = GetTickCount() - t0;
    WT_CHECK(dwElapsed < FX2_CONTROL_WAIT);

    // The commands end with their failure messages, as quickly.
    const DWORD t1 = GetTickCount();
    const CommandCase* pImage = &kTransferCommands[0];
    WT_CHECK_EQ(Transcript(pImage->name, pImage->command),
                Expected(pImage->name, {FX2_MSG_BLANK, FX2_MSG_RX_FAILED}));
    WT_CHECK_EQ(Transcript("OnTransmitSerial", &CFx2Commands::OnTransmitSerial),
                Expected("OnTransmitSerial", {FX2_MSG_BLANK, FX2_MSG_TX_FAILED}));
    WT_CHECK_EQ(Transcript("OnReceiveSerial", &CFx2Commands::OnReceiveSerial),
                Expected("OnReceiveSerial", {FX2_MSG_BLANK, FX2_MSG_RX_FAILED}));
    WT_CHECK(GetTickCount() - t1 < FX2_CONTROL_WAIT);
}

int main(int argc, char** argv) { return wintest::RunAll(argc > 1 ? argv[1] : nullptr); }
