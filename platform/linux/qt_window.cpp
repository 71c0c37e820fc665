// Window operations of the Linux dialog layer over Qt 6 Widgets: text, repainting, icons,
// child controls, painting and the default handling of messages.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/qt_internal.h"

namespace {

// Carries out the window classes' operations on Qt widgets. Each operation goes from the object's
// handle to its widget through a QPointer, which turns null once Qt deletes the widget, so a
// missing window gives an empty result or no action. Sent messages go straight to WindowProc, and
// the default handler maps text and click messages back onto these same operations. For painting,
// a CPaintDC opens a painter kept in the window's handle while a paint event runs, and DrawIcon
// draws through it.
QWidget* WidgetOf(HWND hWnd) { return hWnd != nullptr ? hWnd->widget.data() : nullptr; }

// The widget must not be null, since the last case dereferences it. The cases match those of
// SetWindowText; a new control type has to be added to both.
QString TextOf(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    return widget->windowTitle();
}

}  // namespace

QImage HICON__::ImageForSize(int size) const {
    if (images.empty()) {
        return {};
    }
    const QImage* best = &images.front();
    for (const QImage& image : images) {
        // Only widths are compared, and a tie keeps the earlier image: for size 32, widths 48 and
        // 16 are both 16 away, so 48 stays.
        if (std::abs(image.width() - size) < std::abs(best->width() - size)) {
            best = &image;
        }
    }
    if (best->width() == size && best->height() == size) {
        return *best;
    }
    // The result is size x size even for an image that is not square, which is stretched.
    return best->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// If several controls share an id, the first in template order is found.
HWND__* HWND__::Control(int controlId) const {
    for (const auto& control : controls) {
        if (control->id == controlId) {
            return control.get();
        }
    }
    return nullptr;
}

// ---- CWnd ----------------------------------------------------------------------------------------

CWnd::~CWnd() {
    // A wrapper made by GetDlgItem points at a control without being its bound object, so its
    // destruction must not clear another object's binding.
    if (m_hWnd != nullptr && m_hWnd->pWnd == this) {
        m_hWnd->pWnd = nullptr;
    }
}

void CWnd::SetWindowText(LPCTSTR lpszString) {
    QWidget* widget = WidgetOf(m_hWnd);
    if (widget == nullptr) {
        return;
    }
    const QString text = QString::fromLocal8Bit(lpszString != nullptr ? lpszString : "");
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
        edit->setCursorPosition(0);  // a long line shows its start, as a fresh edit control does
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    } else {
        widget->setWindowTitle(text);
    }
}

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
    QWidget* widget = WidgetOf(m_hWnd);
    if (lpszStringBuf == nullptr || nMaxCount <= 0) {
        return 0;
    }
    // Done before the widget check, so a caller without a window still gets a terminated, empty
    // string.
    lpszStringBuf[0] = '\0';
    if (widget == nullptr) {
        return 0;
    }
    const QByteArray bytes = TextOf(widget).toLocal8Bit();
    // Counts bytes of the local encoding and keeps one for the terminator: "Hello" with nMaxCount
    // 4 copies "Hel" and returns 3.
    const int n = std::min(static_cast<int>(bytes.size()), nMaxCount - 1);
    std::memcpy(lpszStringBuf, bytes.constData(), static_cast<std::size_t>(n));
    lpszStringBuf[n] = '\0';
    return n;
}

// Excludes the terminator, so a buffer for GetWindowText needs one byte more.
int CWnd::GetWindowTextLength() const {
    QWidget* widget = WidgetOf(m_hWnd);
    return widget != nullptr ? static_cast<int>(TextOf(widget).toLocal8Bit().size()) : 0;
}

BOOL CWnd::RedrawWindow(LPCRECT lpRectUpdate, CRgn* /*prgnUpdate*/, UINT flags) {
    QWidget* widget = WidgetOf(m_hWnd);
    if (widget == nullptr) {
        return FALSE;
    }
    // RECT excludes its right and bottom edges while QRect's corner is inclusive, hence the -1: 0
    // to 10 becomes 0 to 9, still 10 pixels wide.
    const QRect area = lpRectUpdate != nullptr
                           ? QRect(QPoint(lpRectUpdate->left, lpRectUpdate->top),
                                   QPoint(lpRectUpdate->right - 1, lpRectUpdate->bottom - 1))
                           : widget->rect();
    // RDW_UPDATENOW is tested first, so it repaints at once even when RDW_INVALIDATE is set too.
    // With neither flag nothing is painted, yet the result is TRUE.
    if ((flags & RDW_UPDATENOW) != 0) {
        widget->repaint(area);  // paints before returning
    } else if ((flags & RDW_INVALIDATE) != 0) {
        widget->update(area);
    }
    return TRUE;
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    QWidget* widget = WidgetOf(m_hWnd);
    *lpRect = RECT{0, 0, widget != nullptr ? widget->width() : 0, widget != nullptr ? widget->height() : 0};
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    QWidget* widget = WidgetOf(m_hWnd);
    if (widget == nullptr) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    // A control's geometry is relative to its parent, so its corner is mapped to the screen. The
    // far edges come from width and height because QRect::right() is one less than RECT's right.
    const QRect frame = widget->isWindow() ? widget->frameGeometry()
                                           : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    *lpRect = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

// A direct call: the handler has finished when this returns, and no queue is involved.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    HICON& slot = bBigIcon ? m_hWnd->bigIcon : m_hWnd->smallIcon;
    HICON previous = slot;
    slot = hIcon;
    if (QWidget* widget = WidgetOf(m_hWnd)) {
        // Rebuilt from both slots, so that setting one icon does not drop the other from the
        // window.
        QIcon icon;
        for (HICON h : {m_hWnd->bigIcon, m_hWnd->smallIcon}) {
            if (h != nullptr) {
                for (const QImage& image : h->images) {
                    icon.addPixmap(QPixmap::fromImage(image));
                }
            }
        }
        widget->setWindowIcon(icon);
    }
    return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    return bBigIcon ? m_hWnd->bigIcon : m_hWnd->smallIcon;
}

BOOL CWnd::IsIconic() const {
    QWidget* widget = WidgetOf(m_hWnd);
    return widget != nullptr && widget->isWindow() && widget->isMinimized();
}

// Returns the bound object if there is one, otherwise a wrapper owned by the dialog's handle. A
// wrapper must not be deleted by the caller or used after the dialog has closed.
CWnd* CWnd::GetDlgItem(int nID) const {
    HWND__* control = m_hWnd != nullptr ? m_hWnd->Control(nID) : nullptr;
    if (control == nullptr) {
        return nullptr;
    }
    if (control->pWnd != nullptr) {
        return control->pWnd;
    }
    std::unique_ptr<CWnd>& wrapper = m_hWnd->wrappers[nID];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        // The control's pWnd stays null, so SubclassDlgItem can still bind a real object to it.
        wrapper->m_hWnd = control;
    }
    return wrapper.get();
}

int CWnd::GetDlgCtrlID() const { return m_hWnd != nullptr ? m_hWnd->id : 0; }

void CWnd::SetFocus() {
    if (QWidget* widget = WidgetOf(m_hWnd)) {
        widget->setFocus(Qt::OtherFocusReason);
    }
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    HWND__* control = pParent->m_hWnd->Control(static_cast<int>(nID));
    if (control == nullptr || control->pWnd != nullptr) {
        return FALSE;
    }
    // Destroys the wrapper, so a pointer GetDlgItem returned earlier for this id is no longer
    // valid. This comes after the checks, so a refused call leaves it intact.
    pParent->m_hWnd->wrappers.erase(static_cast<int>(nID));
    control->pWnd = this;
    m_hWnd = control;
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QWidget* widget = WidgetOf(m_hWnd);
    switch (message) {
    case WM_ICONERASEBKGND: {
        // wParam: the paint context; the background is the window's own colour.
        auto* hDC = reinterpret_cast<HDC>(wParam);
        // Returns 1 only when the background was really filled; without an open painter the caller
        // gets 0.
        if (hDC != nullptr && hDC->painter && widget != nullptr) {
            hDC->painter->fillRect(widget->rect(), widget->palette().window());
            return 1;
        }
        return 0;
    }
    case WM_SETTEXT:
        SetWindowText(reinterpret_cast<LPCTSTR>(lParam));
        return TRUE;
    case WM_GETTEXT:
        // wParam is the buffer size in bytes, lParam the buffer.
        return GetWindowText(reinterpret_cast<LPTSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLength();
    case BM_CLICK:
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Emits clicked, which CreateControls has connected to send WM_COMMAND to the dialog.
            // Qt ignores the call on a disabled button.
            button->click();
        }
        return 0;
    default:
        // WM_PAINT: Qt has filled the background already; WM_QUERYDRAGICON: no drag icon.
        return 0;
    }
}

// ---- Painting ------------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd != nullptr ? pWnd->m_hWnd : nullptr) {
    // A painter can only be opened on a widget while Qt paints it.
    if (m_hWnd == nullptr || m_hWnd->paintEvent == nullptr || m_hWnd->paintDC) {
        return;
    }
    // Kept in the window's handle, so a second CPaintDC during the same paint sees it and opens
    // nothing: Qt allows one painter on a widget at a time.
    m_hWnd->paintDC = std::make_unique<HDC__>();
    m_hWnd->paintDC->painter.emplace(m_hWnd->widget.data());
    m_hDC = m_hWnd->paintDC.get();
}

CPaintDC::~CPaintDC() {
    // m_hDC is set only in the object that opened the painter, so a second CPaintDC does not close
    // the first one's.
    if (m_hDC != nullptr && m_hWnd != nullptr) {
        m_hWnd->paintDC.reset();
    }
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (m_hDC == nullptr || !m_hDC->painter || hIcon == nullptr) {
        return FALSE;
    }
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    // Both metrics are 32, so the image is requested at the size it is drawn and is not scaled
    // again here.
    m_hDC->painter->drawImage(QRect(x, y, cx, cy), hIcon->ImageForSize(cx));
    return TRUE;
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}
