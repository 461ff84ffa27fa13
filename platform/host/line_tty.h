// `tty:/dev/NAME`: a serial device. While the door has it the device is
// raw (platform/host/line_raw_terminal.h) and local (its carrier is watched
// here, not by the kernel); at close it gets back the modes it had, so a
// host that holds it too gets the line back as the door leaves it, DTR up,
// and one nobody holds hangs up only if its own modes say so (HUPCL).
// Speed and frame follow the UART's divisor and LCR; DTR and RTS go to the
// device's modem lines and DCD, DSR, CTS and RI come from them (looked at
// every few milliseconds). A device without modem-control ioctls (a pty,
// some adapters) is served with DCD, DSR and CTS up while it is open and
// DTR is up.
#pragma once
#include <termios.h>

#include <memory>
#include <string>

#include "platform/host/line_stream.h"

namespace platform {

// LineError when the device is missing or not a terminal.
std::unique_ptr<FdLine> OpenTtyLine(const std::string& path, const LineOptions& options);

// A tty inherited from the host (fd:N): modem lines as for a device, raw
// (8 bits) while the line has it, its speed as the host set it.
std::unique_ptr<LineEndpoint> InheritedTtyEndpoint(int fd);

// The standard speed nearest to `bits_per_second` (50 .. 115200).
int NearestStandardSpeed(double bits_per_second);
// Speed, character size, parity and stop bits of `format` into `t`.
void ApplyLineFormat(const LineFormat& format, termios& t);

}  // namespace platform
