// Window, dialog and control values of the Windows user interface, with their Windows values,
// for the Linux dialog layer and for the build step that reads the dialog template.
#pragma once

#include <cstdint>

// ---- Window styles ------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000UL
#define WS_POPUP 0x80000000UL
#define WS_CHILD 0x40000000UL
#define WS_MINIMIZE 0x20000000UL
#define WS_VISIBLE 0x10000000UL
#define WS_DISABLED 0x08000000UL
#define WS_CLIPSIBLINGS 0x04000000UL
#define WS_CLIPCHILDREN 0x02000000UL
#define WS_MAXIMIZE 0x01000000UL
// Both bits of WS_BORDER and WS_DLGFRAME (0x00800000 | 0x00400000), so a test for a caption has to
// compare the whole mask; a non-zero result alone may mean just a border.
#define WS_CAPTION 0x00C00000UL
#define WS_BORDER 0x00800000UL
#define WS_DLGFRAME 0x00400000UL
#define WS_VSCROLL 0x00200000UL
#define WS_HSCROLL 0x00100000UL
#define WS_SYSMENU 0x00080000UL
#define WS_THICKFRAME 0x00040000UL
#define WS_GROUP 0x00020000UL
#define WS_TABSTOP 0x00010000UL
// Same bit as WS_GROUP, as WS_MAXIMIZEBOX is the same as WS_TABSTOP: the box meaning holds for a
// captioned window, the other for a control in a dialog.
#define WS_MINIMIZEBOX 0x00020000UL
#define WS_MAXIMIZEBOX 0x00010000UL

// Extended styles are a separate set of bits, kept in exStyle: 0x80 is WS_EX_TOOLWINDOW there but
// DS_MODALFRAME in style.
#define WS_EX_DLGMODALFRAME 0x00000001UL
#define WS_EX_TOPMOST 0x00000008UL
#define WS_EX_TOOLWINDOW 0x00000080UL
#define WS_EX_WINDOWEDGE 0x00000100UL
#define WS_EX_CLIENTEDGE 0x00000200UL
#define WS_EX_CONTEXTHELP 0x00000400UL
#define WS_EX_STATICEDGE 0x00020000UL
#define WS_EX_APPWINDOW 0x00040000UL

// ---- Dialog styles ------------------------------------------------------------------------
#define DS_ABSALIGN 0x0001UL
#define DS_SYSMODAL 0x0002UL
#define DS_3DLOOK 0x0004UL
#define DS_FIXEDSYS 0x0008UL
#define DS_NOFAILCREATE 0x0010UL
#define DS_LOCALEDIT 0x0020UL
#define DS_SETFONT 0x0040UL
#define DS_MODALFRAME 0x0080UL
#define DS_NOIDLEMSG 0x0100UL
#define DS_SETFOREGROUND 0x0200UL
#define DS_CONTROL 0x0400UL
#define DS_CENTER 0x0800UL
#define DS_CENTERMOUSE 0x1000UL
#define DS_CONTEXTHELP 0x2000UL
// 0x0040 | 0x0008 = 0x0048; DS_SETFONT alone also gives a non-zero result against it, so compare
// for equality.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// ---- Button and edit styles -------------------------------------------------------------------
#define BS_PUSHBUTTON 0x0000UL
#define BS_DEFPUSHBUTTON 0x0001UL
#define BS_CHECKBOX 0x0002UL
#define BS_AUTOCHECKBOX 0x0003UL
#define BS_GROUPBOX 0x0007UL
// Button types are numbers, not flags: mask the style first, then compare. 0x50010003 & 0x000F
// gives 3, BS_AUTOCHECKBOX, although the bits of BS_DEFPUSHBUTTON and BS_CHECKBOX are both set.
#define BS_TYPEMASK 0x000FUL

// Zero, so it can't be tested as a bit; left alignment is the absence of ES_CENTER and ES_RIGHT.
#define ES_LEFT 0x0000UL
#define ES_CENTER 0x0001UL
#define ES_RIGHT 0x0002UL
#define ES_MULTILINE 0x0004UL
#define ES_UPPERCASE 0x0008UL
#define ES_LOWERCASE 0x0010UL
#define ES_PASSWORD 0x0020UL
#define ES_AUTOVSCROLL 0x0040UL
#define ES_AUTOHSCROLL 0x0080UL
#define ES_NOHIDESEL 0x0100UL
#define ES_OEMCONVERT 0x0400UL
#define ES_READONLY 0x0800UL
#define ES_WANTRETURN 0x1000UL
#define ES_NUMBER 0x2000UL

#define SS_LEFT 0x0000UL

// ---- Messages and notifications -------------------------------------------------------------
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define BM_CLICK 0x00F5
// Equal to the code 0 that ON_COMMAND stores, so a click and a plain command with the same id
// match the same map entry.
#define BN_CLICKED 0

// ---- Command and control identifiers ----------------------------------------------------------
#define IDOK 1
#define IDCANCEL 2
// Must fit in 16 bits, because a command id travels in the low word of WPARAM.
#define ID_HELP 0xE146

// ---- Icons, metrics, redrawing --------------------------------------------------------------
#define ICON_SMALL 0
#define ICON_BIG 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// RedrawWindow's default flags combine to 0x0001 | 0x0100 | 0x0004 = 0x0105.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800
