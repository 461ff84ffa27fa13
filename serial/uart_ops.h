// The UART driver's start-up: its entries from the control side, the data
// path and flow control put in PortOps, and its interrupt entry points.
#pragma once

namespace serial {

void UartInit();

}  // namespace serial
