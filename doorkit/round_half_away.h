// Rounding to a whole number, halves away from zero, without the maths
// library: a door that needs nothing else from it loads one library less.
#pragma once
#include <cstdint>

namespace doorkit {

inline double RoundHalfAway(double value) {
  // From 2^52 on every double is whole; NaN compares false and stays.
  constexpr double AllWhole = 4503599627370496.0;
  if (!(value > -AllWhole && value < AllWhole)) return value;
  const auto whole = static_cast<double>(static_cast<std::int64_t>(value));  // toward zero
  const double part = value - whole;  // exact
  if (part >= 0.5) return whole + 1;
  if (part <= -0.5) return whole - 1;
  return whole;
}

}  // namespace doorkit
