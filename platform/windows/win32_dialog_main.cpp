// The program's entry point on Windows: the application object's InitInstance, which runs the
// program's dialog, through the start-up shared with the other platform.
#include "platform/dialog_classes.h"

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nShowCmd*/) {
    char szExePath[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, szExePath, MAX_PATH);
    return AfxAppStartup::Run(szExePath);
}
