#include "app/Fx2App.h"

#include <memory>
#include <string>

#include "app/Fx2Dlg.h"
#include "app/ProgramBoards.h"
#include "boards/BoardSource.h"

BEGIN_MESSAGE_MAP(CFx2App, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CFx2App::CFx2App() {}

// The one application object.
CFx2App theApp;

BOOL CFx2App::InitInstance() {
    CWinApp::InitInstance();

    // Where the class library would keep settings; the program stores none.
    SetRegistryKey("Local AppWizard-Generated Applications");

    // The program's boards are in place for discovery while the dialog runs. Where they cannot
    // be reached (libusb does not start) the dialog runs all the same and finds no board.
    std::string error;
    const std::unique_ptr<fx2::boards::BoardSource> boards =
        fx2::boards::MakeBoardSource(ProgramBoards(), error);

    CFx2Dlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has closed: end the application rather than start its message loop.
    return FALSE;
}
