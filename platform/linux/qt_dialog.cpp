// Modal dialogs of the Linux dialog layer: a QDialog laid out from the dialog template, with
// the keyboard and closing behaviour of a Windows dialog box.
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>

#include <cstdlib>

#include "platform/linux/qt_internal.h"

namespace fx2::dialogs {

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(static_cast<long long>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

RECT MapDialogRect(const RECT& dialogUnits, DialogBaseUnits units) {
    return RECT{MulDiv(dialogUnits.left, units.cx, 4), MulDiv(dialogUnits.top, units.cy, 8),
                MulDiv(dialogUnits.right, units.cx, 4), MulDiv(dialogUnits.bottom, units.cy, 8)};
}

DialogBaseUnits BaseUnitsOf(const DialogTemplate& dialogTemplate) {
    // As the Windows dialog manager measures its font: the average width of the 52 letters,
    // rounded, and the full character height.
    const QFontMetrics metrics(detail::DialogFont(dialogTemplate));
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

}  // namespace fx2::dialogs

namespace fx2::dialogs::detail {

QFont DialogFont(const DialogTemplate& dialogTemplate) {
    // The shell dialog font is a sans face; Liberation Sans has its metrics family's widths,
    // DejaVu Sans is the fallback. Size in pixels as Windows sizes it at 96 dots per inch:
    // 8 pt is 11 px. Liberation Sans at 11 px gives base units of 6 x 12 pixels, so a dialog of
    // 215 x 140 dialog units is 323 x 210 pixels.
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(MulDiv(dialogTemplate.pointSize > 0 ? dialogTemplate.pointSize : 8, 96, 72));
    font.setWeight(dialogTemplate.weight >= 600 ? QFont::Bold : QFont::Normal);
    font.setItalic(dialogTemplate.italic);
    return font;
}

DialogWidget::DialogWidget(CDialog& owner, HWND__& handle, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_owner(owner),
      m_handle(handle) {}

void DialogWidget::reject() {
    // Escape and close requests become the cancel command, as the dialog manager sends it.
    AfxWindowAccess::Send(m_owner, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void DialogWidget::paintEvent(QPaintEvent* event) {
    m_handle.paintEvent = event;
    AfxWindowAccess::Send(m_owner, WM_PAINT);
    m_handle.paintEvent = nullptr;
    m_handle.paintDC.reset();
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_F1 && held == Qt::NoModifier) {
        AfxWindowAccess::Send(m_owner, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
        return;
    }
    // Enter presses the default button (or the focused push button), Escape cancels.
    QDialog::keyPressEvent(event);
}

void CreateControls(const DialogTemplate& dialogTemplate, CDialog& owner, HWND__& handle) {
    const DialogBaseUnits units = BaseUnitsOf(dialogTemplate);
    QWidget* dialog = handle.widget.data();
    QWidget* previousTabStop = nullptr;
    for (const DialogItemTemplate& item : dialogTemplate.items) {
        const QString text = QString::fromLocal8Bit(item.text != nullptr ? item.text : "");
        QWidget* widget = nullptr;
        switch (item.kind) {
        case ControlKind::Button: {
            // Controls are owned by the dialog widget, which deletes them with itself.
            auto* button = new QPushButton(text, dialog);
            button->setAutoDefault(true);
            button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
            const int id = item.id;
            QObject::connect(button, &QPushButton::clicked, dialog, [&owner, id, &handle] {
                HWND__* control = handle.Control(id);
                AfxWindowAccess::Send(owner, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                      reinterpret_cast<LPARAM>(control));
            });
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, dialog);
            edit->setReadOnly((item.style & ES_READONLY) != 0);
            edit->setFrame((item.style & WS_BORDER) != 0);
            widget = edit;
            break;
        }
        case ControlKind::Static:
            widget = new QLabel(text, dialog);
            break;
        }
        const RECT r = fx2::dialogs::MapDialogRect(
            RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, units);
        widget->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        widget->setEnabled((item.style & WS_DISABLED) == 0);
        widget->setVisible((item.style & WS_VISIBLE) != 0);
        if ((item.style & WS_TABSTOP) != 0) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        } else {
            widget->setFocusPolicy(item.kind == ControlKind::Static ? Qt::NoFocus : Qt::ClickFocus);
        }

        auto control = std::make_unique<HWND__>();
        control->widget = widget;
        control->id = item.id;
        control->parent = &handle;
        handle.controls.push_back(std::move(control));
    }
}

}  // namespace fx2::dialogs::detail

// ---- CDialog -------------------------------------------------------------------------------------

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    using namespace fx2::dialogs;
    const DialogTemplate* pTemplate = FindDialogTemplate(m_nIDTemplate);
    if (pTemplate == nullptr || m_hWnd != nullptr) {
        return -1;
    }

    HWND__ handle;
    QWidget* parentWidget = m_pParentWnd != nullptr && m_pParentWnd->m_hWnd != nullptr
                                ? m_pParentWnd->m_hWnd->widget.data()
                                : nullptr;
    detail::DialogWidget widget(*this, handle, parentWidget);
    handle.widget = &widget;
    handle.pWnd = this;
    m_hWnd = &handle;

    widget.setWindowTitle(QString::fromLocal8Bit(pTemplate->caption));
    widget.setFont(detail::DialogFont(*pTemplate));
    const RECT client = MapDialogRect(RECT{0, 0, pTemplate->cx, pTemplate->cy}, BaseUnitsOf(*pTemplate));
    widget.setFixedSize(client.right, client.bottom);
    widget.setModal(true);
    detail::CreateControls(*pTemplate, *this, handle);

    // WM_INITDIALOG: TRUE leaves the focus to the dialog manager, which puts it on the first
    // control with a tab stop.
    if (AfxWindowAccess::InitDialog(*this)) {
        for (const auto& control : handle.controls) {
            if (control->widget->focusPolicy() == Qt::StrongFocus && control->widget->isEnabled()) {
                control->widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    if (!handle.ended) {
        widget.exec();
    }

    // The window is gone: objects bound to it and to its controls are detached.
    for (const auto& control : handle.controls) {
        if (control->pWnd != nullptr) {
            control->pWnd->m_hWnd = nullptr;
        }
    }
    m_hWnd = nullptr;
    return handle.result;
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd == nullptr) {
        return;
    }
    m_hWnd->ended = true;
    m_hWnd->result = nResult;
    if (QWidget* widget = m_hWnd->widget.data()) {
        static_cast<QDialog*>(widget)->done(nResult);
    }
}
