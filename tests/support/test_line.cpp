#include "tests/support/test_line.h"

namespace platform {

void TestLine::PushFromCaller(std::string_view bytes) {
  for (char c : bytes) from_caller_.push_back({static_cast<std::uint8_t>(c), 0});
  NotifyReady();
}

void TestLine::PushFromCaller(std::uint8_t byte, std::uint8_t lsr_errors) {
  from_caller_.push_back({byte, lsr_errors});
  NotifyReady();
}

std::string TestLine::TakeToCaller() { return TakeToCaller(to_caller_.size()); }

std::string TestLine::TakeToCaller(std::size_t at_most) {
  std::string taken;
  if (at_most >= to_caller_.size()) {
    taken.swap(to_caller_);
  } else {
    taken = to_caller_.substr(0, at_most);
    to_caller_.erase(0, at_most);
  }
  UpdateCts();
  NotifyReady();  // the shifter may be stalled at the hard limit
  return taken;
}

void TestLine::SetCarrier(bool on) {
  modem_.dcd = on;
  NotifyModem();
}

void TestLine::SetCts(bool on) {
  cts_wanted_ = on;
  UpdateCts();
}

void TestLine::SetDsr(bool on) {
  modem_.dsr = on;
  NotifyModem();
}

void TestLine::SetRi(bool on) {
  modem_.ri = on;
  NotifyModem();
}

void TestLine::Connect() {
  modem_.dcd = modem_.dsr = true;
  cts_wanted_ = true;
  modem_.cts = to_caller_.size() <= high_water_;
  NotifyModem();
}

void TestLine::HangUp() {
  modem_.dcd = modem_.dsr = modem_.cts = false;
  cts_wanted_ = false;
  NotifyModem();
}

void TestLine::SetCapacity(std::size_t high_water, std::size_t hard_limit) {
  high_water_ = high_water;
  hard_limit_ = hard_limit;
  UpdateCts();
}

void TestLine::UpdateCts() {
  bool cts = cts_wanted_ && to_caller_.size() <= high_water_;
  if (cts == modem_.cts) return;
  modem_.cts = cts;
  NotifyModem();
}

bool TestLine::Transmit(std::uint8_t byte) {
  if (!modem_.dcd) {
    ++dropped_;
    return true;
  }
  if (to_caller_.size() >= hard_limit_) return false;
  to_caller_.push_back(static_cast<char>(byte));
  UpdateCts();
  return true;
}

void TestLine::SetModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  control_changes_.push_back({dtr, rts});
}

void TestLine::SetBreak(bool on) {
  break_ = on;
  ++break_changes_;
}

void TestLine::FormatChanged(const LineFormat& format) {
  format_ = format;
  ++format_changes_;
}

ReceivedChar TestLine::Receive() {
  ReceivedChar c = from_caller_[from_caller_head_++];
  if (from_caller_head_ == from_caller_.size()) {
    from_caller_.clear();
    from_caller_head_ = 0;
  }
  return c;
}

ModemInputs TestLine::Modem() const { return modem_; }

void TestLine::Flush(Nanos) { ++flushes_; }

}  // namespace platform
