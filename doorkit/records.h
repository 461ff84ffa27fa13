// The host's two records as byte-exact images with named offsets. Both are
// read and written whole; bytes the kit does not use pass through unchanged.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace doorkit {

// A fixed-size record image with little-endian field access.
template <std::size_t Size>
struct RecordImage {
  static constexpr std::size_t RecordSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  std::uint8_t Byte(std::size_t offset) const { return bytes[offset]; }
  void SetByte(std::size_t offset, std::uint8_t value) { bytes[offset] = value; }
  bool Flag(std::size_t offset) const { return bytes[offset] != 0; }
  void SetFlag(std::size_t offset, bool value) { bytes[offset] = value ? 1 : 0; }

  std::int32_t Int32(std::size_t offset) const {
    std::uint32_t v = std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
                      std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
    return static_cast<std::int32_t>(v);
  }
  void SetInt32(std::size_t offset, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  double Real(std::size_t offset) const {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | bytes[offset + i];
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  void SetReal(std::size_t offset, double value) {
    std::uint64_t v;
    std::memcpy(&v, &value, sizeof v);
    for (int i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // A length byte and its characters. The length byte is taken at face
  // value, but never read past `capacity` characters or past the record.
  std::string String(std::size_t offset, std::size_t capacity) const {
    std::size_t length = bytes[offset];
    if (length > capacity) length = capacity;
    if (offset + 1 + length > Size) length = Size - offset - 1;
    return std::string(reinterpret_cast<const char*>(&bytes[offset + 1]), length);
  }
  // At most `capacity` characters, and never past the record.
  void SetString(std::size_t offset, std::size_t capacity, std::string_view text) {
    std::size_t length = text.size() < capacity ? text.size() : capacity;
    if (offset + 1 + length > Size) length = Size - offset - 1;
    bytes[offset] = static_cast<std::uint8_t>(length);
    std::memcpy(&bytes[offset + 1], text.data(), length);
  }
};

// CONFIG.<node>: 10000 bytes, read only.
namespace node_config {
inline constexpr std::size_t Size = 10000;
inline constexpr std::size_t DoorInfoPath = 174;
inline constexpr std::size_t DoorInfoPathCapacity = 80;
inline constexpr std::size_t CapturePath = 723;
inline constexpr std::size_t CapturePathCapacity = 121;  // up to IrqLine
inline constexpr std::size_t IrqLine = 845;
inline constexpr std::size_t IrqVector = 846;
inline constexpr std::size_t IrqVectorCapacity = 3;
inline constexpr std::size_t PortAddress = 850;
inline constexpr std::size_t PortAddressCapacity = 6;
inline constexpr std::size_t ComPort = 857;
inline constexpr std::size_t StatusForeground = 1546;
inline constexpr std::size_t StatusBackground = 1547;
inline constexpr std::size_t PageForeground = 1548;
inline constexpr std::size_t NoLocalColour = 1553;
inline constexpr std::size_t Macros = 2313;
inline constexpr std::size_t MacroStride = 66;
inline constexpr std::size_t MacroCapacity = 65;
inline constexpr int MacroCount = 20;
}  // namespace node_config

// WQDOOR.<node>: 1453 bytes, read at start and written back at the end.
namespace door_info {
inline constexpr std::size_t Size = 1453;
inline constexpr std::size_t UserName = 0;
inline constexpr std::size_t UserNameCapacity = 30;
inline constexpr std::size_t Location = 31;
inline constexpr std::size_t LocationCapacity = 170;
inline constexpr std::size_t ConfAccess = 202;
inline constexpr std::size_t ConfAccessCapacity = 11;
inline constexpr std::size_t SecurityLevel = 214;
inline constexpr std::size_t TotalCalls = 215;
inline constexpr std::size_t UploadCount = 227;
inline constexpr std::size_t DownloadCount = 231;
inline constexpr std::size_t UploadAmount = 235;
inline constexpr std::size_t DownloadAmount = 243;
inline constexpr std::size_t SecondsLeft = 368;
inline constexpr std::size_t SysopChatted = 737;
inline constexpr std::size_t CarrierLost = 740;
inline constexpr std::size_t SysopFlagS = 754;
inline constexpr std::size_t SysopFlagC = 755;
inline constexpr std::size_t StatusBarOn = 756;
inline constexpr std::size_t CaptureOn = 757;
inline constexpr std::size_t SysopFlagF = 758;
inline constexpr std::size_t PageRequest = 760;
inline constexpr std::size_t Emulation = 761;
inline constexpr std::size_t EmulationCapacity = 3;
inline constexpr std::size_t LocalMode = 765;
inline constexpr std::size_t BaudRate = 1114;
}  // namespace door_info

using NodeConfigImage = RecordImage<node_config::Size>;
using DoorInfoImage = RecordImage<door_info::Size>;

}  // namespace doorkit
