// The dialog layer's test hooks over what the layer keeps (qt_internal.h).
#include "platform/linux/testing/dialog_testing.h"

#include "platform/linux/qt_internal.h"

namespace fx2::dialogs::testing {

unsigned HelpRequestCount() { return detail::HelpRequests(); }

}  // namespace fx2::dialogs::testing
