// How DOS reads text: letters compared without case (ASCII letters only,
// as DOS folds names), control bytes, and the numbers in a record's texts
// (a port address, a node number). Shared by the doors and the host
// simulator, which must read them as the doors do.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform::dos {

// a-z to A-Z; every other byte as it is.
char FoldCase(char c);
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The C0 controls and DEL.
bool IsControl(unsigned char ch);

// Leading blanks, an optional sign, "$" for hexadecimal, then digits to the
// end. Decimal fits 32 signed bits; "$" values fill 32 bits ($FFFFFFFF is
// -1). False, with `value` 0, for anything else.
bool ParseNumber(std::string_view text, std::int32_t& value);

}  // namespace platform::dos
