// The command line's names for the board source (boards/BoardSource.h), which the dialog
// programs share: where the boards come from, their facts, why an open failed, and the station's
// wake-up on boards coming and going (WaitForChange, ChangeWatch).
#pragma once

#include "boards/BoardSource.h"
#include "cli/Options.h"

namespace fx2::cli {

using boards::BoardFacts;
using boards::BoardSource;
using boards::BusLocationsKnown;
using boards::MakeBoardSource;
using boards::OpenProblem;
using boards::RuntimeVersionText;
using boards::UdevReloadCommands;
using boards::UdevRuleLine;
using boards::Win32ErrorName;

}  // namespace fx2::cli
