// Numbers as text for people and programs, the same under every locale: digits, an optional
// leading '-', and '.' as the decimal point. Whatever the C library's or the C++ global locale
// says (a GUI toolkit sets the C locale from the user's environment), nothing here follows it.
#pragma once

#include <cstdint>
#include <string>

namespace fx2 {

// Decimal digits of an integer, without grouping.
std::string IntegerText(std::int64_t value);
// Fixed-point text with exactly `decimals` digits after the point, rounded to nearest.
std::string FixedText(double value, int decimals);

}  // namespace fx2
