// The program's entry point on Linux: the Qt application, then the application object's
// InitInstance, which runs the program's dialog.
#include <QApplication>

#include "platform/dialog_classes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return AfxAppStartup::Run(argc > 0 ? argv[0] : "");
}
