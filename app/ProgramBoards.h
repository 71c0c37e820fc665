// Which boards this program tests, as the board source (boards/BoardSource.h) is asked for them:
// each dialog program links the one file that says it (RealBoards.cpp: the platform's own
// boards; SimBoards.cpp: the simulated board).
#pragma once

#include "boards/BoardSource.h"

fx2::boards::SimOptions ProgramBoards();
