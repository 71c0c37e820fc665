// fx2test tests real boards: those libusb-1.0 reaches on Linux, those the board's kernel driver
// presents on Windows.
#include "app/ProgramBoards.h"

fx2::boards::SimOptions ProgramBoards() {
    return {};
}
