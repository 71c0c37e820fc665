// One test's result as the JSON Lines report gives it ("type": "test"); the station's log
// carries the same objects.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/Boards.h"
#include "cli/Report.h"

namespace fx2::cli {

nlohmann::json TestJson(const RunRecord& record, const BoardEntry& board);

}  // namespace fx2::cli
