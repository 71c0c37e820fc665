// The Linux board sources: real boards through libusb-1.0, or the simulated ones.
#pragma once

#include <memory>
#include <string>

#include "boards/BoardSource.h"

namespace fx2::boards {

std::unique_ptr<BoardSource> MakeSimSource(const SimOptions& options, std::string& error);
std::unique_ptr<BoardSource> MakeLibusbSource(std::string& error);

// A Win32 error as an open problem, in words.
OpenProblem DescribeWin32Error(DWORD dwError);
// For a node the user may not open: the udev rule for the board's ids and how to load it.
void AddAccessHint(OpenProblem& problem, bool bDenied, const BoardFacts& facts);

}  // namespace fx2::boards
