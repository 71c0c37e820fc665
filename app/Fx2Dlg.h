// CFx2Dlg: the program's dialog. Four buttons start the tests; the read-only edit control
// is their status line.
#pragma once

#include "app/resource.h"
#include "platform/dialog_classes.h"

class CFx2Dlg : public CDialog {
public:
    explicit CFx2Dlg(CWnd* pParent = nullptr);

    enum { IDD = IDD_FX2_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    HICON m_hIcon;
    CEdit m_status;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()

public:
    afx_msg void OnReceiveImage();
    afx_msg void OnTransmitSerial();
    afx_msg void OnReceiveSerial();
    afx_msg void OnGetSerialNumber();
};
