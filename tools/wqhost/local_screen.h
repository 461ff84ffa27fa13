// The door's local screen as it was left, read back from the machine's
// screen dump, for a sysop whose terminal the door's own screen has left.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace wqhost {

// The dump's text rows down to the last one in use, trailing blanks cut;
// with `colour`, each cell in its attribute as ANSI colours. nullopt when
// `dump` is not a screen dump.
std::optional<std::string> LocalScreenText(std::string_view dump, bool colour);

}  // namespace wqhost
