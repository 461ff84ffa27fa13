// The telnet side of a line (option `telnet`): the caller's commands are
// answered or dropped and never reach the UART, CR NUL and CR LF become CR
// (a client sends either for Enter), and FFh is doubled on the way out.
//
// Option negotiation keeps a state per option and side (RFC 1143's method
// without the queue bits, since we never ask to turn an option off), so a
// reply is sent only for a real change and two ends can never loop. An
// option we will not have is refused once: that answer moves it to
// "refused", and asking again changes nothing, so it goes unanswered (a
// caller repeating a request cannot make us queue replies).
// We will ECHO, SGA and BINARY; we accept the caller's BINARY and SGA;
// everything else is refused.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/telnet_bytes.h"

namespace platform {

class TelnetCodec {
 public:
  // Character mode, offered by a line that answers a caller: will echo,
  // will suppress go-ahead, binary both ways. Returns the bytes to send.
  std::string Offer();

  // The caller's bytes: data appended to `data`, answers to `replies`.
  // Keeps its state across calls (a command may be split between reads).
  void Decode(std::string_view in, std::string& data, std::string& replies);

  // Our data as the caller must receive it.
  static void Encode(std::string_view in, std::string& out);

  // Is the option on, ours (`local`) or the caller's?
  bool Enabled(bool local, std::uint8_t option) const;

 private:
  enum class Parse : std::uint8_t { Data, Cr, Iac, Command, Sub, SubIac };
  enum class Side : std::uint8_t { No, Yes, WantYes, Refused };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies);

  Parse parse_ = Parse::Data;
  std::uint8_t verb_ = 0;                 // WILL/WONT/DO/DONT awaiting its option
  std::array<Side, 256> local_{};         // what we do
  std::array<Side, 256> remote_{};        // what the caller does
};

}  // namespace platform
