// Windows: the boards are whatever the board's kernel driver presents to SetupAPI; an open that
// fails is explained by the system's own words for its error.
#include <windows.h>

#include <string>

#include "boards/BoardSource.h"

namespace fx2::boards {
namespace {

std::string SystemMessage(DWORD dwError) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, dwError, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(dwError) : message;
}

class WindowsSource final : public BoardSource {
public:
    BoardFacts Facts(const std::string&) override { return {}; }

    OpenProblem ExplainOpenFailure(const std::string&, DWORD dwError) override {
        OpenProblem problem;
        problem.reason = Win32ErrorName(dwError);
        problem.words = SystemMessage(dwError);
        return problem;
    }
};

}  // namespace

std::string RuntimeVersionText() {
    return {};
}

bool BusLocationsKnown() {
    return false;
}

std::unique_ptr<BoardSource> MakeBoardSource(const SimOptions& sim, std::string& error) {
    if (sim.enabled) {
        error = "--sim is not available on Windows: the simulated board there is a kernel driver";
        return nullptr;
    }
    return std::make_unique<WindowsSource>();
}

}  // namespace fx2::boards
