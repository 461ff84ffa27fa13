// An in-process line for tests: the caller is the test. Bytes the UART
// transmits collect in a to-caller queue; bytes the test pushes wait in a
// from-caller queue until the UART's receiver takes them. The test drives
// the modem lines and reads back what the driver did with DTR, RTS, break
// and the format.
//
// Starts connected (DCD, DSR, CTS up) and unpaced, with no capacity limit.
// With SetCapacity(high_water, hard_limit), CTS drops while more than
// high_water bytes wait for the caller and the shifter stalls at
// hard_limit, until TakeToCaller makes room.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/line.h"

namespace platform {

class TestLine final : public Line {
 public:
  struct ControlChange {
    bool dtr, rts;
    friend bool operator==(const ControlChange&, const ControlChange&) = default;
  };

  explicit TestLine(bool paced = false) : paced_(paced) {}

  // --- the test as the caller
  void PushFromCaller(std::string_view bytes);
  void PushFromCaller(std::uint8_t byte, std::uint8_t lsr_errors);
  std::size_t FromCallerWaiting() const { return from_caller_.size() - from_caller_head_; }
  std::string TakeToCaller();                  // and makes room again
  std::string TakeToCaller(std::size_t at_most);  // the oldest, as a slow reader
  const std::string& ToCaller() const { return to_caller_; }
  std::size_t DroppedWithoutCarrier() const { return dropped_; }

  // Each changes one modem line and tells the UART.
  void SetCarrier(bool on);
  void SetCts(bool on);
  void SetDsr(bool on);
  void SetRi(bool on);
  void Connect();   // DCD, DSR, CTS up
  void HangUp();    // DCD, DSR, CTS down

  void SetCapacity(std::size_t high_water, std::size_t hard_limit);
  void SetPaced(bool paced) { paced_ = paced; }
  // Before the UART is made: it asks once.
  void SetHoldsForDriver(bool on) { holds_for_driver_ = on; }

  // --- what the UART did
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool break_on() const { return break_; }
  const std::vector<ControlChange>& control_changes() const { return control_changes_; }
  int break_changes() const { return break_changes_; }
  const LineFormat& format() const { return format_; }
  int format_changes() const { return format_changes_; }
  int flushes() const { return flushes_; }

  // Line
  bool Transmit(std::uint8_t byte) override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetBreak(bool on) override;
  void FormatChanged(const LineFormat& format) override;
  bool HasReceived() const override { return from_caller_head_ < from_caller_.size(); }
  ReceivedChar Receive() override;
  ModemInputs Modem() const override;
  bool Paced() const override { return paced_; }
  bool HoldsForDriver() const override { return holds_for_driver_; }
  void Flush(Nanos budget) override;

 private:
  void UpdateCts();

  bool paced_;
  bool holds_for_driver_ = false;
  std::vector<ReceivedChar> from_caller_;
  std::size_t from_caller_head_ = 0;
  std::string to_caller_;
  std::size_t dropped_ = 0;
  ModemInputs modem_{true, true, true, false};
  bool cts_wanted_ = true;      // the test's CTS, before the high-water override
  std::size_t high_water_ = SIZE_MAX;
  std::size_t hard_limit_ = SIZE_MAX;
  bool dtr_ = false, rts_ = false, break_ = false;
  std::vector<ControlChange> control_changes_;
  int break_changes_ = 0;
  LineFormat format_;
  int format_changes_ = 0;
  int flushes_ = 0;
};

}  // namespace platform
