// Runs the libusb tests inside umockdev's mock environment: if the preload library is not
// loaded yet (the test run was started by hand), starts this program again with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/libusb/Preload.h"

int main(int argc, char** argv) {
#ifdef FX2_UMOCKDEV_PRELOAD
    if (!fx2::testing::UmockdevPreloaded() && std::getenv("FX2_UMOCKDEV_REEXEC") == nullptr &&
        access(FX2_UMOCKDEV_PRELOAD, R_OK) == 0) {
        setenv("FX2_UMOCKDEV_REEXEC", "1", 1);
        setenv("LD_PRELOAD", FX2_UMOCKDEV_PRELOAD, 1);
        // A sanitizer runtime cannot come first once the preload library does.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr ? std::string(asan) + ":" : std::string();
        setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
