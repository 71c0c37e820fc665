// The dialog under the user's locale. The Qt application object sets the C library's locale from
// the environment (LANG, LC_ALL, ...); the numbers the program writes must not follow it. The
// build's test command runs this case under a generated locale with a decimal comma and names
// that locale in FX2_TEST_LOCALE; without it there is no such locale to run under.
#include <gtest/gtest.h>

#include <QTest>
#include <clocale>
#include <cstdlib>
#include <regex>
#include <string>

#include "app/Fx2Dlg.h"
#include "app/resource.h"
#include "sim/SimulatedSystem.h"
#include "tests/dialog/DialogDriver.h"

namespace {

TEST(DialogLocale, TheImageMessageKeepsItsDecimalPointUnderACommaLocale) {
    const char* locale = std::getenv("FX2_TEST_LOCALE");
    if (locale == nullptr) {
        GTEST_SKIP() << "run by the test command under a comma locale (FX2_TEST_LOCALE)";
    }
    // The application object has taken the environment's locale: printf would now write 0,0020.
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), locale);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    fx2::sim::SimulatedSystem system;
    CFx2Dlg dlg;
    std::string message;
    fx2::testing::RunModal(dlg, [&](QDialog& dialog) {
        QTest::mouseClick(fx2::testing::ButtonWithText(dialog, "Receive Image"), Qt::LeftButton);
        char text[256];
        dlg.GetDlgItem(IDC_STATUS)->GetWindowText(text, sizeof(text));
        message = text;
        QTest::mouseClick(fx2::testing::ButtonWithText(dialog, "Exit"), Qt::LeftButton);
    });
    EXPECT_TRUE(
        std::regex_match(message, std::regex(R"(Receive 33554432 bytes in \d+\.\d{4} seconds)")))
        << message;
}

}  // namespace
