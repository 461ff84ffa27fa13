// INT 15h and the far memory a DOS program reads directly. Addresses are
// resolved as the 8086 does (segment * 16 + offset, 20 bits), so any
// segment:offset spelling of the same byte reaches it.
#include "platform/pc/bios.h"

#include "platform/pc/clock.h"
#include "platform/pc/video.h"

namespace platform {
namespace {

constexpr std::uint32_t MonoTextStart = 0xB0000;
constexpr std::uint32_t ColourTextStart = 0xB8000;
constexpr std::uint32_t TextSize = 0x8000;
constexpr std::uint32_t TickCountAddress = 0x0046C;  // 0040:006C, 4 bytes, low word first
constexpr std::uint32_t VideoModeAddress = 0x00449;
constexpr std::uint32_t ColumnsAddress = 0x0044A;
constexpr std::uint32_t CursorPositionAddress = 0x00450;  // page 0: column, row
constexpr std::uint32_t CursorShapeAddress = 0x00460;     // end line, start line
constexpr std::uint32_t CrtcBaseAddress = 0x00463;
constexpr std::uint32_t RowsMinusOneAddress = 0x00484;
constexpr std::uint16_t BiosSegment = 0xF000;
constexpr std::uint16_t ConfigTableOffset = 0xE6F5;
constexpr std::uint32_t ConfigTableAddress = BiosSegment * 16u + ConfigTableOffset;
constexpr std::uint32_t ModelByteAddress = 0xFFFFE;

constexpr std::uint8_t ModelAt = 0xFC;   // AT and PS/2 models 50 and 60 share it
constexpr std::uint8_t SubmodelAt = 0x01;
constexpr std::uint8_t SubmodelPs2Model50 = 0x04;
constexpr std::uint8_t UnsupportedFunction = 0x86;

// The system configuration table: a length word, then model, submodel,
// BIOS revision and five feature bytes (feature byte 1: bit 6 second 8259,
// bit 5 real-time clock, bit 4 keyboard intercept, bit 2 extended BIOS data
// area, bit 1 Micro Channel).
constexpr std::uint8_t AtTable[10] = {8, 0, ModelAt, SubmodelAt, 0, 0x70, 0, 0, 0, 0};
constexpr std::uint8_t Ps2Table[10] = {8, 0, ModelAt, SubmodelPs2Model50, 0, 0x76, 0, 0, 0, 0};

MachineModel machine_model = MachineModel::At;

const std::uint8_t* ConfigTable() {
  return machine_model == MachineModel::Ps2 ? Ps2Table : AtTable;
}

std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return (segment * 16u + offset) & 0xFFFFF;
}

std::uint8_t* TextByte(std::uint32_t address) {
  if (address >= MonoTextStart && address < MonoTextStart + TextSize) {
    if (std::uint8_t* text = TextMemory(MonoSegment)) return text + (address - MonoTextStart);
  }
  if (address >= ColourTextStart && address < ColourTextStart + TextSize) {
    if (std::uint8_t* text = TextMemory(ColourSegment)) return text + (address - ColourTextStart);
  }
  return nullptr;
}

std::uint8_t ByteOf(unsigned value, std::uint32_t index) {
  return static_cast<std::uint8_t>(value >> (8 * index));
}

std::uint8_t ReadByte(std::uint32_t address) {
  if (std::uint8_t* text = TextByte(address)) return *text;
  if (address >= TickCountAddress && address < TickCountAddress + 4) {
    return ByteOf(BiosTickCount(), address - TickCountAddress);
  }
  if (address >= ConfigTableAddress && address < ConfigTableAddress + sizeof AtTable) {
    return ConfigTable()[address - ConfigTableAddress];
  }
  switch (address) {
    case ModelByteAddress: return ModelAt;
    case VideoModeAddress: return CurrentVideoMode();
    case ColumnsAddress: return 80;
    case CursorPositionAddress: return static_cast<std::uint8_t>(VideoCursor().col);
    case CursorPositionAddress + 1: return static_cast<std::uint8_t>(VideoCursor().row);
    case CursorShapeAddress: return VideoCursor().end_line;
    case CursorShapeAddress + 1: return VideoCursor().start_line;
    case CrtcBaseAddress: return CurrentVideoMode() == 7 ? 0xB4 : 0xD4;
    case CrtcBaseAddress + 1: return 0x03;
    case RowsMinusOneAddress: return static_cast<std::uint8_t>(VideoRows() - 1);
    default: return 0;
  }
}

}  // namespace

void SystemBios(Regs& r) {
  if (r.ah() != 0xC0) {
    r.set_ah(UnsupportedFunction);
    r.carry = true;
    return;
  }
  r.es = BiosSegment;
  r.bx = ConfigTableOffset;
  r.set_ah(0);
  r.carry = false;
}

void SetMachineModel(MachineModel model) { machine_model = model; }

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  return ReadByte(Linear(segment, offset));
}

// The tick count is read as one value so that a word straddling its halves
// is consistent; other words are two byte reads.
std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint32_t address = Linear(segment, offset);
  if (address >= TickCountAddress && address + 1 < TickCountAddress + 4) {
    return static_cast<std::uint16_t>(BiosTickCount() >> (8 * (address - TickCountAddress)));
  }
  return static_cast<std::uint16_t>(ReadByte(address) | (ReadByte((address + 1) & 0xFFFFF) << 8));
}

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  if (std::uint8_t* text = TextByte(Linear(segment, offset))) {
    *text = value;
    NoteVideoChange();
  }
}

void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  std::uint32_t address = Linear(segment, offset);
  std::uint8_t* low = TextByte(address);
  std::uint8_t* high = TextByte((address + 1) & 0xFFFFF);
  if (low) *low = static_cast<std::uint8_t>(value);
  if (high) *high = static_cast<std::uint8_t>(value >> 8);
  if (low || high) NoteVideoChange();
}

}  // namespace platform
