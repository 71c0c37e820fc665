/*
 * Runs the registered cases one after another and hands each failed check to the case that is
 * running, through a pointer set only around that case's call. A failed check does not stop the
 * run.
 */
#include "tests/windows/wintest.h"

#include <cstring>

namespace wintest {

namespace {
std::vector<std::string>* g_pFailures = nullptr;
}

// The vector is built on the first call, so Registrar objects in any source file can add to it
// during static initialization, whatever their order.
std::vector<Case>& Cases() {
    static std::vector<Case> cases;
    return cases;
}

void Fail(const char* file, int line, const std::string& what) {
    const char* slash = std::strrchr(file, '/');
    std::ostringstream out;
    out << (slash != nullptr ? slash + 1 : file) << ":" << line << ": " << what;
    if (g_pFailures != nullptr) {
        g_pFailures->push_back(out.str());
    } else {
        std::printf("  outside a case: %s\n", out.str().c_str());
    }
}

int RunAll(const char* filter) {
    int passed = 0;
    int failed = 0;
    for (const Case& c : Cases()) {
        if (filter != nullptr && std::strstr(c.name, filter) == nullptr) {
            continue;
        }
        std::vector<std::string> failures;
        g_pFailures = &failures;
        c.run();
        g_pFailures = nullptr;
        if (failures.empty()) {
            ++passed;
            std::printf("PASS %s\n", c.name);
        } else {
            ++failed;
            std::printf("FAIL %s\n", c.name);
            for (const std::string& f : failures) {
                std::printf("  %s\n", f.c_str());
            }
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // A filter that matches nothing gives "0 passed, 0 failed" and exit code 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wintest
