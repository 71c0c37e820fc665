// CFx2App: the application object. Its InitInstance shows the dialog modally; when the dialog
// closes the program ends.
#pragma once

#include "platform/dialog_classes.h"

class CFx2App : public CWinApp {
public:
    CFx2App();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CFx2App theApp;
