// What the Linux dialog layer keeps behind its opaque handles, and its access to the protected
// parts of the window classes. Internal to platform/linux/qt_*.cpp.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dialog_classes.h"
#include "platform/linux/dialog_resources.h"

// An icon: its images, largest first as the .ico file holds them.
struct HICON__ {
    std::vector<QImage> images;
    // The image closest to size x size, scaled to it if none has that size.
    QImage ImageForSize(int size) const;
};

// A paint device context: a painter on the window being painted.
struct HDC__ {
    std::optional<QPainter> painter;
};

// A window: a dialog or one of its controls.
struct HWND__ {
    QPointer<QWidget> widget;
    CWnd* pWnd = nullptr;   // the object bound to the window; null for an unbound control
    int id = 0;             // control id; 0 for a dialog
    HWND__* parent = nullptr;

    // Dialog only.
    std::vector<std::unique_ptr<HWND__>> controls;           // in template order
    mutable std::map<int, std::unique_ptr<CWnd>> wrappers;   // GetDlgItem of unbound controls
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    QPaintEvent* paintEvent = nullptr;  // set while the window runs its paint
    std::unique_ptr<HDC__> paintDC;     // the CPaintDC open during that paint
    bool ended = false;                 // EndDialog was called
    int result = 0;                     // the value given to EndDialog

    HWND__* Control(int controlId) const;
};

// Reaches the protected members of the window classes for the layer's own code.
struct AfxWindowAccess {
    static LRESULT Send(CWnd& wnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return wnd.WindowProc(message, wParam, lParam);
    }
    static BOOL InitDialog(CDialog& dlg) { return dlg.OnInitDialog(); }
    static UINT TemplateId(const CDialog& dlg) { return dlg.m_nIDTemplate; }
};

namespace fx2::dialogs::detail {

// The font of a template, as close to the Windows shell dialog font as the system allows.
QFont DialogFont(const DialogTemplate& dialogTemplate);

// The Qt dialog of a running CDialog: routes painting, keys and closing into the object's
// message handling.
class DialogWidget final : public QDialog {
public:
    DialogWidget(CDialog& owner, HWND__& handle, QWidget* parent);

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CDialog& m_owner;
    HWND__& m_handle;
};

// Builds the dialog's controls from the template, in template order (also the tab order).
void CreateControls(const DialogTemplate& dialogTemplate, CDialog& owner, HWND__& handle);

// Number of times the help command reached the application object's help handler (qt_app.cpp).
unsigned HelpRequests();

}  // namespace fx2::dialogs::detail
