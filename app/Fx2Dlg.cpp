/*
 * Puts each test command behind a dialog button and shows its progress in the edit control. A
 * button handler wraps m_status in an EditStatusLine on its own stack, hands that to a temporary
 * CFx2Commands and calls one command on it. The commands write to the dialog through that status
 * line, so m_status has to be bound to its window first, which happens while CDialog::OnInitDialog
 * runs.
 */
#include "app/Fx2Dlg.h"

#include "commands/Fx2Commands.h"
#include "commands/StatusLine.h"

namespace {

// The test commands' status line over the dialog's edit control.
class EditStatusLine final : public fx2::StatusLine {
public:
    explicit EditStatusLine(CEdit& edit) : m_edit(edit) {}
    void SetText(const char* text) override { m_edit.SetWindowText(text); }
    // RDW_UPDATENOW has the control painted before the call returns, so new text shows even while
    // a command keeps the message loop from running.
    void RepaintNow() override { m_edit.RedrawWindow(nullptr, nullptr, RDW_UPDATENOW); }

private:
    // Not owned: the control has to outlive this object.
    CEdit& m_edit;
};

}  // namespace

CFx2Dlg::CFx2Dlg(CWnd* pParent) : CDialog(CFx2Dlg::IDD, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CFx2Dlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATUS, m_status);
}

BEGIN_MESSAGE_MAP(CFx2Dlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDOK, &CFx2Dlg::OnReceiveImage)
    ON_BN_CLICKED(IDC_TRANSMIT_SERIAL, &CFx2Dlg::OnTransmitSerial)
    ON_BN_CLICKED(IDC_RECEIVE_SERIAL, &CFx2Dlg::OnReceiveSerial)
    ON_BN_CLICKED(IDC_GET_SERIAL, &CFx2Dlg::OnGetSerialNumber)
END_MESSAGE_MAP()

BOOL CFx2Dlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The application icon, large and small.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    return TRUE;  // the dialog manager places the focus
}

void CFx2Dlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);

        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);

        // The icon, centred in the client rectangle.
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd remainder up: 37 pixels for a 32 pixel icon give (37 - 32 + 1) / 2
        // = 3.
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CFx2Dlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CFx2Dlg::OnReceiveImage() {
    EditStatusLine status(m_status);
    CFx2Commands(status).OnReceiveImage();
}

void CFx2Dlg::OnTransmitSerial() {
    EditStatusLine status(m_status);
    CFx2Commands(status).OnTransmitSerial();
}

void CFx2Dlg::OnReceiveSerial() {
    EditStatusLine status(m_status);
    CFx2Commands(status).OnReceiveSerial();
}

void CFx2Dlg::OnGetSerialNumber() {
    EditStatusLine status(m_status);
    CFx2Commands(status).OnGetSerialNumber();
}
