// The dialog tests bring their own simulated board (each case's SimulatedSystem): the
// application object, when a case runs it, adds an empty simulated bus and no board of its own.
#include "app/ProgramBoards.h"

fx2::boards::SimOptions ProgramBoards() {
    fx2::boards::SimOptions boards;
    boards.enabled = true;
    boards.boards = 0;
    return boards;
}
