// The kit's two module-level host records: the node configuration (read
// only) and the caller's door information record (written back at the end).
#pragma once
#include <cstdint>

#include "doorkit/pstring.h"
#include "doorkit/records.h"

namespace doorkit {

struct NodeConfigRecord : NodeConfigImage {
  PString DoorInfoPath() const;
  PString CapturePath() const;
  std::uint8_t IrqLine() const { return Byte(node_config::IrqLine); }
  PString IrqVector() const;
  PString PortAddress() const;
  std::uint8_t ComPort() const { return Byte(node_config::ComPort); }
  std::uint8_t StatusForeground() const { return Byte(node_config::StatusForeground); }
  std::uint8_t StatusBackground() const { return Byte(node_config::StatusBackground); }
  std::uint8_t PageForeground() const { return Byte(node_config::PageForeground); }
  bool NoLocalColour() const { return Flag(node_config::NoLocalColour); }
  PString Macro(int k) const;  // 1..20
};

struct DoorInfoRecord : DoorInfoImage {
  PString UserName() const;
  PString Location() const;
  PString ConfAccess() const;
  std::uint8_t SecurityLevel() const { return Byte(door_info::SecurityLevel); }
  std::int32_t TotalCalls() const { return Int32(door_info::TotalCalls); }
  std::int32_t UploadCount() const { return Int32(door_info::UploadCount); }
  std::int32_t DownloadCount() const { return Int32(door_info::DownloadCount); }
  double UploadAmount() const { return Real(door_info::UploadAmount); }
  double DownloadAmount() const { return Real(door_info::DownloadAmount); }
  std::int32_t SecondsLeft() const { return Int32(door_info::SecondsLeft); }
  void SetSecondsLeft(std::int32_t v) { SetInt32(door_info::SecondsLeft, v); }
  PString Emulation() const;
  // Exactly "ANS": a longer length byte is not cut down to a match.
  bool EmulationIsAnsi() const;
  std::int32_t BaudRate() const { return Int32(door_info::BaudRate); }
  bool LocalMode() const { return Flag(door_info::LocalMode); }
  bool StatusBarOn() const { return Flag(door_info::StatusBarOn); }
  bool CaptureOn() const { return Flag(door_info::CaptureOn); }
  bool PageRequest() const { return Flag(door_info::PageRequest); }
  bool SysopFlagS() const { return Flag(door_info::SysopFlagS); }
  bool SysopFlagC() const { return Flag(door_info::SysopFlagC); }
  bool SysopFlagF() const { return Flag(door_info::SysopFlagF); }
  // Boolean bytes the kit changes in place (Toggle, set to 0/1).
  std::uint8_t& FlagByte(std::size_t offset) { return bytes[offset]; }
};

extern NodeConfigRecord NodeConfig;
extern DoorInfoRecord DoorInfo;

// Back to the values at program start, for tests.
void ResetHostRecordsState();

}  // namespace doorkit
