// Test hooks of the Linux dialog layer. Only tests link this (fx2_dialogs_testing).
#pragma once

namespace fx2::dialogs::testing {

// Number of times the help command reached the application object's help handler.
unsigned HelpRequestCount();

}  // namespace fx2::dialogs::testing
