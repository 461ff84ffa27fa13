#include "platform/host/line_telnet.h"

namespace platform {
namespace {

bool WeWill(std::uint8_t option) {
  return option == TelnetEcho || option == TelnetSga || option == TelnetBinary;
}

bool TheyMay(std::uint8_t option) { return option == TelnetBinary || option == TelnetSga; }

void Command(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(TelnetIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::Offer() {
  std::string out;
  for (std::uint8_t option : {TelnetEcho, TelnetSga, TelnetBinary}) {
    if (local_[option] != Side::No) continue;
    local_[option] = Side::WantYes;
    Command(out, TelnetWill, option);
  }
  if (remote_[TelnetBinary] == Side::No) {
    remote_[TelnetBinary] = Side::WantYes;
    Command(out, TelnetDo, TelnetBinary);
  }
  return out;
}

bool TelnetCodec::Enabled(bool local, std::uint8_t option) const {
  return (local ? local_ : remote_)[option] == Side::Yes;
}

void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  const bool about_us = verb == TelnetDo || verb == TelnetDont;
  const bool wants_on = verb == TelnetDo || verb == TelnetWill;
  Side& side = about_us ? local_[option] : remote_[option];
  const bool supported = about_us ? WeWill(option) : TheyMay(option);
  const std::uint8_t yes = about_us ? TelnetWill : TelnetDo;
  const std::uint8_t no = about_us ? TelnetWont : TelnetDont;

  if (wants_on) {
    switch (side) {
      case Side::No:
        side = supported ? Side::Yes : Side::Refused;
        Command(replies, supported ? yes : no, option);
        break;
      case Side::WantYes:  // the answer to our offer
        side = Side::Yes;
        break;
      case Side::Yes:
      case Side::Refused:  // already answered
        break;
    }
  } else {
    switch (side) {
      case Side::Yes:
        side = Side::No;
        Command(replies, no, option);
        break;
      case Side::WantYes:  // our offer refused: nothing to answer
        side = Side::No;
        break;
      case Side::No:
      case Side::Refused:
        break;
    }
  }
}

void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& replies) {
  for (std::size_t i = 0; i < in.size();) {
    if (parse_ == Parse::Data) {
      // Plain data up to the next IAC or CR goes over in one piece.
      std::size_t end = i;
      while (end < in.size() && static_cast<std::uint8_t>(in[end]) != TelnetIac && in[end] != '\r') ++end;
      data.append(in.substr(i, end - i));
      i = end;
      if (i == in.size()) break;
    }
    const char ch = in[i++];
    const auto byte = static_cast<std::uint8_t>(ch);
    switch (parse_) {
      case Parse::Cr:
        parse_ = Parse::Data;
        if (byte == 0 || byte == '\n') break;  // CR NUL and CR LF: one Enter, one CR
        [[fallthrough]];
      case Parse::Data:
        if (byte == TelnetIac) {
          parse_ = Parse::Iac;
        } else {
          data += ch;
          if (byte == '\r') parse_ = Parse::Cr;
        }
        break;
      case Parse::SubIac:
        if (byte == TelnetSe) {
          parse_ = Parse::Data;
          break;
        }
        if (byte == TelnetIac) {  // an escaped FFh inside the subnegotiation
          parse_ = Parse::Sub;
          break;
        }
        // A command without the closing SE: the subnegotiation is over.
        [[fallthrough]];
      case Parse::Iac:
        if (byte == TelnetIac) {
          data += ch;
          parse_ = Parse::Data;
        } else if (byte >= TelnetWill) {
          verb_ = byte;
          parse_ = Parse::Command;
        } else if (byte == TelnetSb) {
          parse_ = Parse::Sub;
        } else {
          parse_ = Parse::Data;  // NOP, GA, AYT, BRK, ...: nothing for the UART
        }
        break;
      case Parse::Command:
        Negotiate(verb_, byte, replies);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (byte == TelnetIac) parse_ = Parse::SubIac;
        break;
    }
  }
}

void TelnetCodec::Encode(std::string_view in, std::string& out) {
  for (char ch : in) {
    out += ch;
    if (static_cast<std::uint8_t>(ch) == TelnetIac) out += ch;
  }
}

}  // namespace platform
