// A small test runner for the Win32 test programs that run under Wine (no GoogleTest build for
// the Windows target here). Cases run in the order they are defined; each prints PASS or FAIL
// with the failed checks, and the program ends with "N passed, M failed" and a non-zero exit
// code when a case failed.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace wintest {

struct Case {
    const char* name;
    void (*run)();
};

std::vector<Case>& Cases();

struct Registrar {
    Registrar(const char* name, void (*run)()) { Cases().push_back({name, run}); }
};

// Records a failed check of the running case.
void Fail(const char* file, int line, const std::string& what);

// Runs the cases whose name contains the filter (all without one); returns the exit code.
int RunAll(const char* filter);

// The whole content of a file, empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    return text;
}

// Whether `part` occurs in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

template <typename A, typename B>
std::string Describe(const char* exprA, const char* exprB, const A& a, const B& b) {
    std::ostringstream out;
    out << exprA << " == " << exprB << " failed: [" << a << "] vs [" << b << "]";
    return out.str();
}

}  // namespace wintest

#define WT_CASE(name)                                               \
    static void name();                                             \
    static const wintest::Registrar name##Registrar(#name, &name);  \
    static void name()

#define WT_CHECK(cond)                                     \
    do {                                                   \
        if (!(cond)) {                                     \
            wintest::Fail(__FILE__, __LINE__, #cond);      \
        }                                                  \
    } while (0)

#define WT_CHECK_EQ(a, b)                                                            \
    do {                                                                             \
        const auto& wtA_ = (a);                                                      \
        const auto& wtB_ = (b);                                                      \
        if (!(wtA_ == wtB_)) {                                                       \
            wintest::Fail(__FILE__, __LINE__, wintest::Describe(#a, #b, wtA_, wtB_)); \
        }                                                                            \
    } while (0)

// Ends the running case at once when a precondition of its remaining checks does not hold.
#define WT_REQUIRE(cond)                                   \
    do {                                                   \
        if (!(cond)) {                                     \
            wintest::Fail(__FILE__, __LINE__, #cond);      \
            return;                                        \
        }                                                  \
    } while (0)
