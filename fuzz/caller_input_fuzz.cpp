// What a caller's line delivers: telnet commands mixed into data, split
// anywhere, and UTF-8 of any shape. Decoding never crashes, replies are
// whole negotiation commands only, and CP437 survives the UTF-8 round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/line_telnet.h"
#include "platform/host/line_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);

  // The first byte picks where the stream is split between reads.
  const std::size_t split = size == 0 ? 0 : bytes[0] % size;
  platform::TelnetCodec telnet;
  std::string data, replies;
  telnet.Decode(input.substr(0, split), data, replies);
  telnet.Decode(input.substr(split), data, replies);
  if (data.size() > size) std::abort();
  if (replies.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    const auto verb = static_cast<std::uint8_t>(replies[i + 1]);
    if (static_cast<std::uint8_t>(replies[i]) != platform::TelnetIac || verb < platform::TelnetWill) std::abort();
  }

  platform::Utf8ToCp437 from_caller;
  std::string cp437;
  from_caller.Decode(input, cp437);

  std::string utf8;
  platform::AppendCp437AsUtf8(input, utf8);
  std::string back;
  platform::Utf8ToCp437().Decode(utf8, back);
  if (back != input) std::abort();
  return 0;
}
