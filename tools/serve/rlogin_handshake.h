// The start of an rlogin connection (RFC 1282): a NUL, then client-user,
// server-user and terminal/speed, each ended by a NUL. Read as it comes in,
// with bounds: a field longer than any client sends is no handshake.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wqhost::serve {

// Longer than any user name or terminal type a client sends.
inline constexpr std::size_t RloginFieldLimit = 256;

struct RloginHandshake {
  std::string client_user;
  std::string server_user;
  std::string terminal;  // up to the slash
  std::int32_t speed = 0;  // 0 when the client names none
};

class RloginReader {
 public:
  enum class State { More, Done, Malformed };

  // Takes bytes as they arrive; `used` says how many belong to the
  // handshake (the rest, once Done, is the caller's input).
  State Feed(std::string_view bytes, std::size_t& used);
  const RloginHandshake& handshake() const { return handshake_; }

 private:
  State Finish();

  int field_ = -1;  // -1 before the leading NUL, then 0-2
  std::string fields_[3];
  RloginHandshake handshake_;
  State state_ = State::More;
};

// The caller's name for the record from the handshake's server-user: UTF-8
// made code page 437 as `wqhost init` makes it (characters without a glyph
// dropped), control bytes dropped, blanks trimmed, cut to the record's
// UserName. Empty when nothing is left.
std::string RecordName(std::string_view server_user);

}  // namespace wqhost::serve
