#include "platform/host/com_settings.h"

#include <cctype>
#include <charconv>

#include "platform/host/setting_error.h"

namespace platform {
namespace {

constexpr std::uint16_t StandardBases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr int StandardIrqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr std::uint16_t UartPorts = 8;

struct Parser {
  std::string variable;

  [[noreturn]] void Fail(const std::string& what) const { throw SettingError{variable + ": " + what}; }
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decimal, or hexadecimal after 0x; the whole text must be the number.
bool ParseSettingNumber(std::string_view text, long& value) {
  int radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  }
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  return error == std::errc() && end == text.data() + text.size();
}

// HOST:PORT, the host in brackets when it is an IPv6 address.
void ParseHostPort(const Parser& p, std::string_view backend, std::string_view text, ComSetting& s) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) p.Fail(std::string(backend) + " needs HOST:PORT, got '" + std::string(text) + "'");
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) p.Fail(std::string(backend) + " needs a host in '" + std::string(text) + "'");
  long number = 0;
  if (!ParseSettingNumber(port, number) || number < 1 || number > 65535) {
    p.Fail("bad port '" + std::string(port) + "' (1-65535)");
  }
  s.host = std::string(host);
  s.port = static_cast<int>(number);
}

void ParseBackend(const Parser& p, std::string_view text, ComSetting& s) {
  std::size_t colon = text.find(':');
  std::string kind = Lower(text.substr(0, colon));
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  bool has_argument = colon != std::string_view::npos;

  if ((kind == "none" || kind == "stdio") && !has_argument) {
    s.backend = kind == "none" ? LineBackend::None : LineBackend::Stdio;
  } else if (kind == "fd" && has_argument) {
    long fd = 0;
    if (!ParseSettingNumber(rest, fd) || fd < 0 || fd > 65535) {
      p.Fail("bad descriptor in 'fd:" + std::string(rest) + "'");
    }
    s.backend = LineBackend::Fd;
    s.fd = static_cast<int>(fd);
  } else if ((kind == "tcp" || kind == "listen") && has_argument) {
    s.backend = kind == "tcp" ? LineBackend::Tcp : LineBackend::Listen;
    ParseHostPort(p, kind, rest, s);
  } else if ((kind == "pty" || kind == "tty") && has_argument) {
    if (rest.empty()) p.Fail(kind + " needs a path");
    s.backend = kind == "pty" ? LineBackend::Pty : LineBackend::Tty;
    s.path = std::string(rest);
  } else {
    p.Fail("unknown line '" + std::string(text) +
           "' (none, stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, pty:LINK, tty:/dev/NAME)");
  }
}

void ParseOption(const Parser& p, std::string_view option, ComSetting& s) {
  std::size_t equals = option.find('=');
  std::string name = Lower(option.substr(0, equals));
  std::string_view value = equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
  bool has_value = equals != std::string_view::npos;

  if (!has_value && name == "telnet") {
    s.telnet = true;
  } else if (!has_value && name == "paced") {
    s.paced = true;
  } else if (!has_value && name == "utf8") {
    s.utf8 = true;
  } else if (!has_value && name == "delbs") {
    s.del_as_backspace = true;
  } else if (has_value && name == "uart") {
    static constexpr struct {
      const char* name;
      UartKind kind;
    } kinds[] = {{"8250b", UartKind::U8250B}, {"16450", UartKind::U16450},
                 {"16550", UartKind::U16550}, {"16550a", UartKind::U16550A}};
    std::string wanted = Lower(value);
    for (const auto& k : kinds) {
      if (wanted == k.name) {
        s.uart = k.kind;
        return;
      }
    }
    p.Fail("unknown UART '" + std::string(value) + "' (8250b, 16450, 16550, 16550a)");
  } else if (has_value && name == "base") {
    long base = 0;
    if (!ParseSettingNumber(value, base) || base < 1 || base > 0x10000 - UartPorts) {
      p.Fail("bad base address '" + std::string(value) + "'");
    }
    s.base = static_cast<std::uint16_t>(base);
  } else if (has_value && name == "irq") {
    long irq = 0;
    if (!ParseSettingNumber(value, irq) || irq < 0 || irq > 15) p.Fail("bad IRQ '" + std::string(value) + "' (0-15)");
    s.irq = static_cast<int>(irq);
  } else {
    p.Fail("unknown option '" + std::string(option) +
           "' (telnet, paced, utf8, delbs, uart=8250b|16450|16550|16550a, base=ADDRESS, irq=0-15)");
  }
}

}  // namespace

std::uint16_t StandardComBase(int com_number) {
  return com_number >= 1 && com_number <= 8 ? StandardBases[com_number - 1] : 0;
}

int StandardComIrq(int com_number) {
  return com_number >= 1 && com_number <= 8 ? StandardIrqs[com_number - 1] : 0;
}

ComSetting ParseComSetting(int com_number, std::string_view value) {
  Parser p{"WQ_COM" + std::to_string(com_number)};
  ComSetting s;
  s.com_number = com_number;
  s.base = StandardComBase(com_number);
  s.irq = StandardComIrq(com_number);

  std::size_t comma = value.find(',');
  ParseBackend(p, value.substr(0, comma), s);
  while (comma != std::string_view::npos) {
    std::size_t start = comma + 1;
    comma = value.find(',', start);
    ParseOption(p, value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), s);
  }
  return s;
}

}  // namespace platform
