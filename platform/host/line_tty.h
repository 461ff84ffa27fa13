// `tty:/dev/NAME`: a serial device. The device is raw, local (its carrier
// is watched here, not by the kernel), and keeps DTR up when closed, so the
// host gets the line back as the door leaves it. Speed and frame follow the
// UART's divisor and LCR; DTR and RTS go to the device's modem lines and
// DCD, DSR, CTS and RI come from them (looked at every few milliseconds).
// A device without modem-control ioctls (a pty, some adapters) is served
// with DCD, DSR and CTS up while it is open and DTR is up.
#pragma once
#include <termios.h>

#include <memory>
#include <string>

#include "platform/host/line_stream.h"

namespace platform {

// LineError when the device is missing or not a terminal.
std::unique_ptr<FdLine> OpenTtyLine(const std::string& path, const LineOptions& options);

// A tty inherited from the host (fd:N): modem lines as for a device, but
// its speed and modes stay as the host set them.
std::unique_ptr<LineEndpoint> InheritedTtyEndpoint(int fd);

// The standard speed nearest to `bits_per_second` (50 .. 115200).
int NearestStandardSpeed(double bits_per_second);
// Speed, character size, parity and stop bits of `format` into `t`.
void ApplyLineFormat(const LineFormat& format, termios& t);

}  // namespace platform
