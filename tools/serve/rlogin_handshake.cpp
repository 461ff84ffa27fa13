#include "tools/serve/rlogin_handshake.h"

#include <charconv>

#include "doorkit/records.h"
#include "platform/host/line_utf8.h"
#include "platform/pc/dos_text.h"

namespace wqhost::serve {

RloginReader::State RloginReader::Feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  while (state_ == State::More && used < bytes.size()) {
    const char byte = bytes[used++];
    if (field_ < 0) {
      if (byte != '\0') return state_ = State::Malformed;
      field_ = 0;
    } else if (byte == '\0' && field_ == 2) {
      state_ = Finish();
    } else if (byte == '\0') {
      ++field_;
    } else if (fields_[field_].size() == RloginFieldLimit) {
      return state_ = State::Malformed;
    } else {
      fields_[field_] += byte;
    }
  }
  return state_;
}

// terminal/speed: the speed, where given, is digits that fit the record.
RloginReader::State RloginReader::Finish() {
  handshake_.client_user = fields_[0];
  handshake_.server_user = fields_[1];
  const std::string& terminal = fields_[2];
  const std::size_t slash = terminal.find('/');
  handshake_.terminal = terminal.substr(0, slash);
  if (slash == std::string::npos) return State::Done;
  const std::string_view speed = std::string_view(terminal).substr(slash + 1);
  if (speed.empty()) return State::Done;
  if (speed.front() < '0' || speed.front() > '9') return State::Malformed;
  auto [end, ec] = std::from_chars(speed.data(), speed.data() + speed.size(), handshake_.speed);
  if (ec != std::errc() || end != speed.data() + speed.size() || handshake_.speed < 0) return State::Malformed;
  return State::Done;
}

std::string RecordName(std::string_view server_user) {
  std::string cp437;
  platform::Utf8ToCp437().Decode(server_user, cp437);
  std::string name;
  for (char c : cp437) {
    if (!platform::dos::IsControl(static_cast<unsigned char>(c))) name += c;
  }
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name.size() > doorkit::door_info::UserNameCapacity) name.resize(doorkit::door_info::UserNameCapacity);
  return name;
}

}  // namespace wqhost::serve
