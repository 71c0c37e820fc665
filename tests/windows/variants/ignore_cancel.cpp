// A deliberately broken dialog for checking the dialog conformance program: linked ahead of the
// dialog layer, this cancel handling ends nothing, so neither Escape nor "Exit" closes the
// dialog. scripts/test-windows.sh builds it into a variant of fx2test.exe that must be rejected.
#include "platform/afx.h"

void CDialog::OnCancel() {}
