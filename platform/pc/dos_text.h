// How DOS reads text: letters compared without case (ASCII letters only,
// as DOS folds names), control bytes, and the numbers in a record's texts
// (a port address, a node number). Shared by the doors and the host
// simulator, which must read them as the doors do.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos {

// a-z to A-Z; every other byte as it is.
char FoldCase(char c);
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The C0 controls and DEL.
bool IsControl(unsigned char ch);
// `text` as an error report shows bytes from the host's files: those that
// would act on a screen instead of showing are written as \xNN, the C0
// controls and DEL always, and with `c1_too` also 80h-9Fh, which an 8-bit
// terminal takes as controls (for stderr).
std::string EscapeControls(std::string_view text, bool c1_too);

// Leading blanks, an optional sign, "$" for hexadecimal, then digits to the
// end. Decimal fits 32 signed bits; "$" values fill 32 bits ($FFFFFFFF is
// -1). False, with `value` 0, for anything else.
bool ParseNumber(std::string_view text, std::int32_t& value);

}  // namespace platform::dos
