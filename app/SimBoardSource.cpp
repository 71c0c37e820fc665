// Links the simulated board into a program: one board is on the simulated bus from start-up,
// before the application object's InitInstance runs, until the program ends. The bus runs at
// USB 2.0 speed unless FX2TEST_SIM_UNPACED=1 asks for the unpaced one.
#include "sim/SimulatedSystem.h"

namespace {

const fx2::sim::SimulatedSystem g_simulatedSystem(true, fx2::sim::ProgramBusPacing());

}  // namespace
