#include "platform/host/line_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint8_t ModemDcd = 0x01;
constexpr std::uint8_t ModemDsr = 0x02;
constexpr std::uint8_t ModemCts = 0x04;
constexpr std::uint8_t ModemRi = 0x08;

// Queued output worth waking the pump for, and never more than half the
// high-water mark, so that holding bytes back never drops CTS.
constexpr std::size_t SendBatch = 1024;

std::uint8_t Bits(const ModemInputs& m) {
  return (m.dcd ? ModemDcd : 0) | (m.dsr ? ModemDsr : 0) | (m.cts ? ModemCts : 0) | (m.ri ? ModemRi : 0);
}

ModemInputs FromBits(std::uint8_t bits) {
  return {.dcd = (bits & ModemDcd) != 0,
          .dsr = (bits & ModemDsr) != 0,
          .cts = (bits & ModemCts) != 0,
          .ri = (bits & ModemRi) != 0};
}

int MakeWakeFd() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw LineError{std::string("cannot create an eventfd: ") + std::strerror(errno)};
  return fd;
}

}  // namespace

LineChannel::LineChannel(const LineOptions& options)
    : send_batch(std::clamp<std::size_t>(options.send_high_water / 2, 1, SendBatch)),
      send(options.send_limit),
      receive(options.receive_capacity),
      wake_fd(MakeWakeFd()) {}

LineChannel::~LineChannel() { ::close(wake_fd); }

void LineChannel::Kick() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

ModemInputs LineChannel::Remote() const { return FromBits(remote.load()); }

bool LineChannel::PublishRemote(ModemInputs far_end) {
  const std::uint8_t bits = Bits(far_end);
  return remote.exchange(bits) != bits;
}

}  // namespace platform
