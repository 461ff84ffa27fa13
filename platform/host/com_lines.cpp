#include "platform/host/com_lines.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/host/line_inherited.h"
#include "platform/host/line_pty.h"
#include "platform/host/line_tcp.h"
#include "platform/host/line_tty.h"
#include "platform/host/setting_error.h"

namespace platform {
namespace {

// Backend `none`: a port with nothing plugged in. No carrier, no modem
// lines, and whatever the UART shifts out is gone.
class NullLine final : public Line {
 public:
  bool Transmit(std::uint8_t) override { return true; }
  void SetModemControl(bool, bool) override {}
  void SetBreak(bool) override {}
  void FormatChanged(const LineFormat&) override {}
  bool HasReceived() const override { return false; }
  ReceivedChar Receive() override { return {}; }
  ModemInputs Modem() const override { return {}; }
  bool Paced() const override { return paced_; }
  explicit NullLine(bool paced) : paced_(paced) {}

 private:
  bool paced_;
};

const char* BackendName(LineBackend backend) {
  switch (backend) {
    case LineBackend::None: return "none";
    case LineBackend::Stdio: return "stdio";
    case LineBackend::Fd: return "fd";
    case LineBackend::Tcp: return "tcp";
    case LineBackend::Listen: return "listen";
    case LineBackend::Pty: return "pty";
    case LineBackend::Tty: return "tty";
  }
  return "?";
}

std::string VariableName(const ComSetting& setting) {
  return "WQ_COM" + std::to_string(setting.com_number);
}

std::string Hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Until the caller is there, the machine does not start: the sysop (or the
// host's log) learns what it waits for.
void SayWaiting(const ComSetting& setting, const std::string& where) {
  std::fprintf(stderr, "%s: waiting for a caller %s\n", VariableName(setting).c_str(), where.c_str());
  std::fflush(stderr);
}

// Real time, not the emulated clock: the flush at exit waits on descriptors.
Nanos RealNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ComPort {
  ComSetting setting;
  std::unique_ptr<Line> line;
  std::unique_ptr<UartModel> uart;  // destroyed before its line
};

// Keyed by COM number; lives for the process.
std::map<int, ComPort>& Ports() {
  static auto* ports = new std::map<int, ComPort>;
  return *ports;
}

}  // namespace

std::unique_ptr<Line> MakeLine(const ComSetting& setting) {
  LineOptions options;
  options.telnet = setting.telnet;
  options.paced = setting.paced;
  options.utf8 = setting.utf8;
  options.del_as_backspace = setting.del_as_backspace;
  options.hold_for_driver = true;
  // The door is the server its caller reached, whatever carried the
  // connection here; only a `tcp:` line dials out, to a far end that is the
  // server and makes the offer itself.
  options.offer_character_mode = setting.backend != LineBackend::Tcp;
  try {
    switch (setting.backend) {
      case LineBackend::None:
        return std::make_unique<NullLine>(setting.paced);
      case LineBackend::Stdio:
        return OpenStdioLine(options);
      case LineBackend::Fd:
        return OpenFdLine(setting.fd, options);
      case LineBackend::Tcp:
        return ConnectTcpLine(setting.host, setting.port, options);
      case LineBackend::Listen: {
        // Start-up waits here for the caller, as a door waits for the host.
        TcpListener listener(setting.host, setting.port);
        SayWaiting(setting, "on " + listener.where());
        return listener.Accept(options);
      }
      case LineBackend::Pty:
        return PtyLine::Open(setting.path, options, true, [&] { SayWaiting(setting, "to open " + setting.path); });
      case LineBackend::Tty:
        return OpenTtyLine(setting.path, options);
    }
  } catch (const LineError& e) {
    throw SettingError{VariableName(setting) + ": " + e.message};
  }
  throw SettingError{VariableName(setting) + ": backend '" + BackendName(setting.backend) +
                     "' not available"};
}

void InstallComLines(const std::vector<ComSetting>& lines) {
  // Build everything first so a bad setting leaves the machine untouched.
  std::map<int, ComPort> built;
  for (const ComSetting& setting : lines) {
    if (built.count(setting.com_number) != 0) {
      throw SettingError{VariableName(setting) + ": configured twice"};
    }
    for (const auto& [number, port] : built) {
      std::uint16_t a = setting.base, b = port.setting.base;
      if (a < b + 8 && b < a + 8) {
        throw SettingError{VariableName(setting) + ": ports at " + Hex(a) +
                           " overlap those of " + VariableName(port.setting)};
      }
    }
    ComPort port;
    port.setting = setting;
    port.line = MakeLine(setting);
    built.emplace(setting.com_number, std::move(port));
  }
  ResetComLines();
  for (auto& [number, port] : built) {
    port.uart = std::make_unique<UartModel>(port.setting.base, port.setting.irq,
                                            port.setting.uart, *port.line, VariableName(port.setting));
    Ports().emplace(number, std::move(port));
  }
}

UartModel* ComUartAt(std::uint16_t base) {
  for (auto& [number, port] : Ports()) {
    if (port.uart && port.uart->base() == base) return port.uart.get();
  }
  return nullptr;
}

Line* ComLine(int com_number) {
  auto it = Ports().find(com_number);
  return it == Ports().end() ? nullptr : it->second.line.get();
}

void FlushComLines(Nanos budget) {
  // One budget for the whole machine: each line gets what is left.
  const Nanos start = RealNanos();
  for (auto& [number, port] : Ports()) {
    Nanos left = budget - (RealNanos() - start);
    if (left <= 0) break;
    // A full line refuses the chip's last characters until it has drained.
    if (!port.uart->FlushTransmitter()) {
      port.line->Flush(left);
      port.uart->FlushTransmitter();
      left = budget - (RealNanos() - start);
      if (left <= 0) break;
    }
    port.line->Flush(left);
  }
  for (auto& [number, port] : Ports()) port.line->Close();
}

bool WriteLineReport(const std::string& path) {
  std::FILE* report = std::fopen(path.c_str(), "w");
  if (report == nullptr) return false;
  for (const auto& [number, port] : Ports()) {
    if (const auto* line = dynamic_cast<const FdLine*>(port.line.get())) {
      std::fprintf(report, "COM%d DTR=%d RTS=%d\n", number, line->dtr() ? 1 : 0, line->rts() ? 1 : 0);
    }
  }
  return std::fclose(report) == 0;
}

void ResetComLines() {
  for (auto& [number, port] : Ports()) port.uart.reset();
  Ports().clear();
}

}  // namespace platform
