// Session start-up and shutdown, and the kit state they own.
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"
#include "platform/pc/dos_files.h"

namespace serial {
struct SerialPort;
}

namespace doorkit {

extern std::uint8_t NodeNumber;
extern PString SystemPath;            // capacity 80, ends in a backslash
extern platform::dos::TextFile CaptureFile;
extern serial::SerialPort* DoorPort;  // none (nullptr) in local mode
extern std::uint8_t PortIndex;
extern std::uint16_t PortResult;
extern PString ActiveEmulation;       // "ANS" or "ASC"
extern std::uint8_t ScreenRows;
extern std::uint8_t CursorX;          // 1..80
extern std::uint8_t CursorY;          // absolute screen row
extern std::uint32_t SessionStartTick;
extern std::uint32_t StatusTick;
extern std::uint32_t LastKeyTick;
extern bool TwoMinuteWarned;

// The paths the start-up built; the shutdown writes the record back to the
// same one.
PString CaptureFileName();
PString DoorInfoFileName();
// The capture file, added to when it exists (start-up with capture on, the
// sysop's capture key).
void OpenCaptureFile();

void DoorInit();
void DoorStartup();
void DoorShutdown();
[[noreturn]] void FatalError(const PString& message);
void ReopenPort();
void DoorClosePort(serial::SerialPort*& port);
void DrainOutput(serial::SerialPort* port, std::uint16_t ticks);
// Ends the session the orderly way (shutdown, then exit code 0).
[[noreturn]] void EndSession();

// Back to the values at program start, for tests.
void ResetSessionState();
// Every kit module's state back to program start, for tests.
void ResetKitState();

}  // namespace doorkit
