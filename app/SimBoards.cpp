// fx2test-sim tests one simulated board, on a bus at USB 2.0 speed unless FX2TEST_SIM_UNPACED=1
// asks for the unpaced one.
#include "app/ProgramBoards.h"

fx2::boards::SimOptions ProgramBoards() {
    fx2::boards::SimOptions boards;
    boards.enabled = true;
    boards.boards = 1;
    return boards;
}
