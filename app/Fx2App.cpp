#include "app/Fx2App.h"

#include "app/Fx2Dlg.h"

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

    CFx2Dlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has closed: end the application rather than start its message loop.
    return FALSE;
}
