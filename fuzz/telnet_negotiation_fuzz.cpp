// A caller's telnet stream of any shape through the codec, with the reply
// path closed: what we answer goes to the caller's own telnet (a second
// codec), whose answers come back, until both are quiet.
//
// - Decoding does not depend on where the stream is split between reads:
//   the same data, the same replies, the same option states.
// - Replies are whole negotiation commands, at most one per command the
//   caller sent; data is never longer than what came in, and an FFh in the
//   data costs two FFh on the line.
// - Answers echoed straight back (a line in loopback) never grow: a round
//   answers at most the commands of the round before.
// - Two codecs answering each other from their own offers fall quiet
//   within a few rounds and end agreeing on every option. (A second codec
//   is no stand-in for the sender of an arbitrary stream: it never sent
//   what the stream says it did, and two ends that disagree about who
//   asked may answer each other for ever.)
// - Our own data, encoded and decoded, comes back as it was (CR NUL and CR LF
//   aside: both are one CR).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/line_telnet.h"

namespace {

using platform::TelnetCodec;

constexpr int QuietWithin = 8;

std::size_t Count(std::string_view text, std::uint8_t byte) {
  std::size_t n = 0;
  for (char ch : text) n += static_cast<std::uint8_t>(ch) == byte;
  return n;
}

// `in` is what was decoded; a codec left inside a command by an earlier
// read may answer one command more than `in` starts.
void CheckReplies(std::string_view replies, std::string_view in, std::size_t carried = 0) {
  if (replies.size() % 3 != 0) std::abort();
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    const auto verb = static_cast<std::uint8_t>(replies[i + 1]);
    if (static_cast<std::uint8_t>(replies[i]) != platform::TelnetIac) std::abort();
    if (verb < platform::TelnetWill || verb > platform::TelnetDont) std::abort();
  }
  // Every command starts with an IAC.
  if (replies.size() / 3 > Count(in, platform::TelnetIac) + carried) std::abort();
}

bool SameOptions(const TelnetCodec& a, const TelnetCodec& b) {
  for (int option = 0; option < 256; ++option) {
    for (bool local : {false, true}) {
      if (a.Enabled(local, static_cast<std::uint8_t>(option)) != b.Enabled(local, static_cast<std::uint8_t>(option))) {
        return false;
      }
    }
  }
  return true;
}

// Delivers `to_peer` to peer, its answers to us, and so on, until a round
// carries nothing; negotiation carries no data.
void Converse(TelnetCodec& us, TelnetCodec& peer, std::string to_peer, std::string to_us) {
  for (int round = 0; !to_peer.empty() || !to_us.empty(); ++round) {
    if (round == QuietWithin) std::abort();
    std::string data, from_peer, from_us;
    peer.Decode(to_peer, data, from_peer);
    CheckReplies(from_peer, to_peer);
    us.Decode(to_us, data, from_us);
    CheckReplies(from_us, to_us);
    if (!data.empty()) std::abort();
    to_peer = std::move(from_us);
    to_us = std::move(from_peer);
  }
}

bool Agree(const TelnetCodec& us, const TelnetCodec& peer) {
  for (int option = 0; option < 256; ++option) {
    const auto o = static_cast<std::uint8_t>(option);
    if (us.Enabled(true, o) != peer.Enabled(false, o) || us.Enabled(false, o) != peer.Enabled(true, o)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = bytes[0];
  const std::string_view in(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const bool offered = (control & 1) != 0;

  // The whole stream at once, and the same stream in reads of 1..8 bytes.
  TelnetCodec whole, pieces;
  std::string offer = offered ? whole.Offer() : std::string();
  if (offered && pieces.Offer() != offer) std::abort();
  std::string data, replies;
  whole.Decode(in, data, replies);
  std::string piece_data, piece_replies;
  const std::size_t step = ((control >> 1) & 7) + 1;
  for (std::size_t at = 0; at < in.size(); at += step) pieces.Decode(in.substr(at, step), piece_data, piece_replies);
  if (piece_data != data || piece_replies != replies || !SameOptions(whole, pieces)) std::abort();

  CheckReplies(replies, in);
  if (data.size() > in.size()) std::abort();
  if (Count(data, platform::TelnetIac) > Count(in, platform::TelnetIac) / 2) std::abort();

  // The replies fed back, as a line that echoes everything would (a
  // caller's modem or terminal in loopback): each round answers at most
  // what the round before sent, so the caller gets nothing out of it that
  // its own bytes did not pay for. (It need not fall quiet: a DO and a DONT
  // for one option echo into a WILL and a WONT, and so on.)
  std::string echoed = offer + replies;
  for (int round = 0; round < QuietWithin && !echoed.empty(); ++round) {
    std::string ignored, answers;
    whole.Decode(echoed, ignored, answers);
    // The stream may have left the codec inside a command.
    CheckReplies(answers, echoed, round == 0 ? 1 : 0);
    echoed = std::move(answers);
  }

  // Two ends with nothing but their own offers between them, the caller's
  // arriving before or after ours went out.
  TelnetCodec us, them;
  const std::string ours = us.Offer();
  const std::string theirs = them.Offer();
  if ((control & 16) != 0) {
    Converse(us, them, ours, theirs);
  } else {
    Converse(us, them, std::string(), theirs);
    Converse(us, them, ours, std::string());
  }
  if (!Agree(us, them)) std::abort();

  // Our data on the way out: FFh doubled, nothing else touched.
  std::string encoded;
  TelnetCodec::Encode(in, encoded);
  if (encoded.size() != in.size() + Count(in, platform::TelnetIac)) std::abort();
  TelnetCodec reader;
  std::string back, none;
  reader.Decode(encoded, back, none);
  if (!none.empty()) std::abort();
  std::string expected;
  for (std::size_t i = 0; i < in.size(); ++i) {
    expected += in[i];
    if (in[i] == '\r' && i + 1 < in.size() && (in[i + 1] == '\0' || in[i + 1] == '\n')) ++i;
  }
  if (back != expected) std::abort();
  return 0;
}
