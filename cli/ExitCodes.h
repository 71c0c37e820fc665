// What fx2test-cli's exit status tells a script.
#pragma once

namespace fx2::cli {

inline constexpr int kExitPassed = 0;  // every test passed (or the listing found boards)
inline constexpr int kExitFailed = 1;  // a test ran and failed
inline constexpr int kExitNoBoard =
    2;                                 // no board, several without a choice, or it cannot be opened
inline constexpr int kExitUsage = 64;  // bad usage (as sysexits' EX_USAGE)

}  // namespace fx2::cli
