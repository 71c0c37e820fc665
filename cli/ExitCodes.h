// What fx2test-cli's exit status tells a script. --help, the man page and the README carry the
// same table.
#pragma once

namespace fx2::cli {

inline constexpr int kExitPassed = 0;  // every test passed (or the listing found boards)
inline constexpr int kExitFailed = 1;  // a test ran and failed (even if the board then vanished)
// No test could start: no board, several without a choice, the chosen one absent, or it could
// not be opened at the first test.
inline constexpr int kExitNoBoard = 2;
inline constexpr int kExitUsage = 64;        // bad usage (sysexits' EX_USAGE)
inline constexpr int kExitIoError = 74;      // the results could not be written (EX_IOERR)
inline constexpr int kExitInterrupted = 130;  // ended by SIGINT (^C; on Windows Ctrl+C/Break)
inline constexpr int kExitTerminated = 143;   // ended by SIGTERM (on Windows: console closed)

}  // namespace fx2::cli
