/*
 * Runs a dialog's blocking modal call and a test script on one thread. A zero-delay timer, armed
 * before DoModal, fires from the modal loop, finds the active modal widget and hands it to the
 * script.
 */
#include "tests/dialog/DialogDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

namespace fx2::testing {

INT_PTR RunModal(CDialog& dlg, const std::function<void(QDialog&)>& script) {
    // Owned here, so that it cannot fire after this call if the dialog never opened.
    QTimer start;
    start.setSingleShot(true);
    // The captured references stay valid because this function blocks in DoModal while the script
    // runs.
    QObject::connect(&start, &QTimer::timeout, [&dlg, &script] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no modal dialog is showing";
            return;
        }
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog)) {
            ADD_FAILURE() << "the dialog did not become active";
        }
        script(*dialog);
        // A script that closed the dialog has already decided the result, so it must not be
        // overwritten.
        if (dialog->isVisible()) {
            dlg.EndDialog(static_cast<int>(kLeftOpen));
        }
    });
    start.start(0);
    return dlg.DoModal();
}

QPushButton* ButtonWithText(QDialog& dialog, const char* text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String(text)) {
            return button;
        }
    }
    return nullptr;
}

QLineEdit* StatusEdit(QDialog& dialog) { return dialog.findChild<QLineEdit*>(); }

}  // namespace fx2::testing
