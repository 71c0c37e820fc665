// Numbers in the program's messages: plain digits and '.' as the decimal point, no grouping.
#include <gtest/gtest.h>

#include "commands/BoardChecks.h"
#include "commands/NumberText.h"

namespace {

TEST(NumberText, FixedPointHasTheAskedDecimalsAndAPoint) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.002, 4, "0.0020"},
        {1.234, 4, "1.2340"},
        {4294967.295, 4, "4294967.2950"},
        {1e20, 1, "100000000000000000000.0"},
        {0.5, 0, "0"},  // halfway: to nearest even, as printf does
        {-3.25, 1, "-3.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx2::FixedText(c.value, c.decimals), c.text) << c.value;
    }
    EXPECT_EQ(fx2::IntegerText(-42), "-42");
    EXPECT_EQ(fx2::IntegerText(33554432), "33554432");
}

TEST(NumberText, ImageMessageFillsInBothNumbers) {
    EXPECT_EQ(fx2::ImageDoneText(33554432, 1.234), "Receive 33554432 bytes in 1.2340 seconds");
    EXPECT_EQ(fx2::ImageDoneText(0, 4294967.295), "Receive 0 bytes in 4294967.2950 seconds");
}

}  // namespace
