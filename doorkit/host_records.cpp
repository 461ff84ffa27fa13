#include "doorkit/host_records.h"

namespace doorkit {

NodeConfigRecord NodeConfig;
DoorInfoRecord DoorInfo;

namespace nc = node_config;
namespace di = door_info;

PString NodeConfigRecord::DoorInfoPath() const { return String(nc::DoorInfoPath, nc::DoorInfoPathCapacity); }
PString NodeConfigRecord::CapturePath() const { return String(nc::CapturePath, nc::CapturePathCapacity); }
PString NodeConfigRecord::IrqVector() const { return String(nc::IrqVector, nc::IrqVectorCapacity); }
PString NodeConfigRecord::PortAddress() const { return String(nc::PortAddress, nc::PortAddressCapacity); }
PString NodeConfigRecord::Macro(int k) const {
  return String(nc::Macros + nc::MacroStride * static_cast<std::size_t>(k - 1), nc::MacroCapacity);
}

PString DoorInfoRecord::UserName() const { return String(di::UserName, di::UserNameCapacity); }
PString DoorInfoRecord::Location() const { return String(di::Location, di::LocationCapacity); }
PString DoorInfoRecord::ConfAccess() const { return String(di::ConfAccess, di::ConfAccessCapacity); }
PString DoorInfoRecord::Emulation() const { return String(di::Emulation, di::EmulationCapacity); }
bool DoorInfoRecord::EmulationIsAnsi() const { return Byte(di::Emulation) == 3 && Emulation() == "ANS"; }

void ResetHostRecordsState() {
  NodeConfig.bytes.fill(0);
  DoorInfo.bytes.fill(0);
}

}  // namespace doorkit
