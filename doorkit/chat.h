// Sysop chat: one shared line typed into by both sides.
#pragma once

#include "doorkit/pstring.h"

namespace doorkit {

extern bool ChatActive;

void SysopChat();
bool ChatWordWrap(PString& line);

// Back to the values at program start, for tests.
void ResetChatState();

}  // namespace doorkit
