// Resource identifiers of fx2test.rc.
#pragma once

#define IDD_FX2_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_STATUS 1000
#define IDC_RECEIVE_SERIAL 1001
#define IDC_TRANSMIT_SERIAL 1002
#define IDC_GET_SERIAL 1003
