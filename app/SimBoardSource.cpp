// Links the simulated board into a program: one board is on the simulated bus from start-up,
// before the application object's InitInstance runs, until the program ends.
#include "sim/SimulatedSystem.h"

namespace {

const fx2::sim::SimulatedSystem g_simulatedSystem;

}  // namespace
