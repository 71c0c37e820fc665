// Drives a modal dialog from inside its modal loop, as a user would, for the dialog tests.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "platform/dialog_classes.h"

namespace fx2::testing {

// DoModal's result when the script left the dialog open and the driver ended it.
inline constexpr INT_PTR kLeftOpen = -2;

// Runs dlg.DoModal(); once the dialog is shown and active, `script` runs inside the modal loop
// with the Qt dialog. If the dialog is still open after the script, it is ended with kLeftOpen.
INT_PTR RunModal(CDialog& dlg, const std::function<void(QDialog&)>& script);

// The push button with this text, or null.
QPushButton* ButtonWithText(QDialog& dialog, const char* text);
// The dialog's edit control (the status line).
QLineEdit* StatusEdit(QDialog& dialog);

}  // namespace fx2::testing
