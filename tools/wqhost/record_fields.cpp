#include "tools/wqhost/record_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/host/line_utf8.h"
#include "platform/pc/dos_text.h"

namespace wqhost {
namespace {

namespace nc = doorkit::node_config;
namespace di = doorkit::door_info;

std::vector<Field> BuildFields() {
  using K = FieldKind;
  const Record C = Record::NodeConfig;
  const Record D = Record::DoorInfo;
  std::vector<Field> fields = {
      {"DoorInfoPath", C, K::Path, nc::DoorInfoPath, nc::DoorInfoPathCapacity},
      {"CapturePath", C, K::Path, nc::CapturePath, nc::CapturePathCapacity},
      {"IrqLine", C, K::Byte, nc::IrqLine},
      {"IrqVector", C, K::String, nc::IrqVector, nc::IrqVectorCapacity},
      {"PortAddress", C, K::String, nc::PortAddress, nc::PortAddressCapacity},
      {"ComPort", C, K::Byte, nc::ComPort},
      {"StatusForeground", C, K::Byte, nc::StatusForeground},
      {"StatusBackground", C, K::Byte, nc::StatusBackground},
      {"PageForeground", C, K::Byte, nc::PageForeground},
      {"NoLocalColour", C, K::Bool, nc::NoLocalColour},
  };
  for (int k = 1; k <= nc::MacroCount; ++k) {
    fields.push_back({"Macros" + std::to_string(k), C, K::String,
                      nc::Macros + nc::MacroStride * static_cast<std::size_t>(k - 1), nc::MacroCapacity});
  }
  const std::vector<Field> door = {
      {"UserName", D, K::String, di::UserName, di::UserNameCapacity},
      {"Location", D, K::String, di::Location, di::LocationCapacity},
      {"ConfAccess", D, K::String, di::ConfAccess, di::ConfAccessCapacity},
      {"SecurityLevel", D, K::Byte, di::SecurityLevel},
      {"TotalCalls", D, K::Int32, di::TotalCalls},
      {"UploadCount", D, K::Int32, di::UploadCount},
      {"DownloadCount", D, K::Int32, di::DownloadCount},
      {"UploadAmount", D, K::Real, di::UploadAmount},
      {"DownloadAmount", D, K::Real, di::DownloadAmount},
      {"SecondsLeft", D, K::Int32, di::SecondsLeft},
      {"SysopChatted", D, K::Bool, di::SysopChatted},
      {"CarrierLost", D, K::Bool, di::CarrierLost},
      {"SysopFlagS", D, K::Bool, di::SysopFlagS},
      {"SysopFlagC", D, K::Bool, di::SysopFlagC},
      {"StatusBarOn", D, K::Bool, di::StatusBarOn},
      {"CaptureOn", D, K::Bool, di::CaptureOn},
      {"SysopFlagF", D, K::Bool, di::SysopFlagF},
      {"PageRequest", D, K::Bool, di::PageRequest},
      {"Emulation", D, K::String, di::Emulation, di::EmulationCapacity},
      {"LocalMode", D, K::Bool, di::LocalMode},
      {"BaudRate", D, K::Int32, di::BaudRate},
  };
  fields.insert(fields.end(), door.begin(), door.end());
  return fields;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The bytes of the UTF-8 sequence `text` starts with: what its lead byte
// announces, as far as continuation bytes follow, so a cut or malformed
// sequence stands alone and decodes to nothing.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t length = 1;
  while (length < announced && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

// Decimal, or hexadecimal after "0x"; an optional sign.
std::optional<long long> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  auto signed_value = static_cast<long long>(value);
  return negative ? -signed_value : signed_value;
}

Done StoreInteger(std::uint8_t* bytes, const Field& field, std::string_view text, long long low, long long high) {
  auto value = ParseInteger(text);
  if (!value || *value < low || *value > high) {
    return Problem{"expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got '" +
                   std::string(text) + "'"};
  }
  auto v = static_cast<std::uint32_t>(*value);
  for (std::size_t i = 0; i < field.Size(); ++i) bytes[field.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return {};
}

}  // namespace

std::size_t Field::Size() const {
  switch (kind) {
    case FieldKind::Byte:
    case FieldKind::Bool: return 1;
    case FieldKind::Int32: return 4;
    case FieldKind::Real: return 8;
    case FieldKind::String:
    case FieldKind::Path: return 1 + capacity;
  }
  return 0;
}

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = BuildFields();
  return fields;
}

const Field* FindField(std::string_view name) {
  for (const Field& field : Fields()) {
    if (platform::dos::SameIgnoringCase(field.name, name)) return &field;
  }
  return nullptr;
}

std::string FieldNameList() {
  // "Macros7" is in the run "Macros"; a name without a number is in none.
  auto run_of = [](std::string_view name) { return name.substr(0, name.find_last_not_of("0123456789") + 1); };
  const std::vector<Field>& fields = Fields();
  std::string list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& name = fields[i].name;
    std::size_t last = i;
    if (run_of(name).size() < name.size()) {
      while (last + 1 < fields.size() && fields[last + 1].name != run_of(name) &&
             run_of(fields[last + 1].name) == run_of(name)) {
        ++last;
      }
    }
    if (!list.empty()) list += ", ";
    list += last > i ? name + ".." + fields[last].name : name;
    i = last;
  }
  return list;
}

std::uint8_t* RecordBytes(NodeRecords& records, Record which) {
  return which == Record::NodeConfig ? records.config.bytes.data() : records.door.bytes.data();
}

const std::uint8_t* RecordBytes(const NodeRecords& records, Record which) {
  return which == Record::NodeConfig ? records.config.bytes.data() : records.door.bytes.data();
}

std::string FormatValue(const NodeRecords& records, const Field& field) {
  const std::uint8_t* bytes = RecordBytes(records, field.record);
  const std::size_t at = field.offset;
  switch (field.kind) {
    case FieldKind::Byte:
    case FieldKind::Bool: return std::to_string(bytes[at]);
    case FieldKind::Int32: {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + i];
      return std::to_string(static_cast<std::int32_t>(v));
    }
    case FieldKind::Real: {
      double value = field.record == Record::DoorInfo ? records.door.Real(at) : records.config.Real(at);
      char text[64];
      auto [end, ec] = std::to_chars(text, text + sizeof text, value);
      return ec == std::errc() ? std::string(text, end) : "?";
    }
    case FieldKind::String:
    case FieldKind::Path: {
      // The length byte is shown at face value but the text stops at the field.
      std::size_t length = bytes[at];
      std::string shown(reinterpret_cast<const char*>(bytes + at + 1), std::min(length, field.capacity));
      std::string result = "\"" + Escape(shown) + "\"";
      if (length > field.capacity) result += " (length byte " + std::to_string(length) + ")";
      return result;
    }
  }
  return {};
}

std::string FieldLines(const NodeRecords& records, Record which) {
  std::string lines;
  for (const Field& field : Fields()) {
    if (field.record == which) lines += "  " + field.name + " = " + FormatValue(records, field) + "\n";
  }
  return lines;
}

Done SetValue(NodeRecords& records, const Field& field, std::string_view text) {
  std::uint8_t* bytes = RecordBytes(records, field.record);
  switch (field.kind) {
    case FieldKind::Byte: return StoreInteger(bytes, field, text, 0, 255);
    case FieldKind::Bool:
      if (platform::dos::SameIgnoringCase(text, "true")) text = "1";
      if (platform::dos::SameIgnoringCase(text, "false")) text = "0";
      if (!StoreInteger(bytes, field, text, 0, 255)) {
        return Problem{"expected 0, 1, true or false (any byte value 0-255 is kept as given), got '" +
                       std::string(text) + "'"};
      }
      return {};
    case FieldKind::Int32:
      return StoreInteger(bytes, field, text, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max());
    case FieldKind::Real: {
      std::string copy(text);
      char* end = nullptr;
      double value = std::strtod(copy.c_str(), &end);
      if (copy.empty() || end != copy.c_str() + copy.size()) {
        return Problem{"expected a number, got '" + copy + "'"};
      }
      if (field.record == Record::DoorInfo) {
        records.door.SetReal(field.offset, value);
      } else {
        records.config.SetReal(field.offset, value);
      }
      return {};
    }
    case FieldKind::String:
    case FieldKind::Path: {
      Result<std::string> value = Unescape(text, field.kind == FieldKind::String);
      if (!value) return value.problem();
      if (value->size() > field.capacity) {
        return Problem{std::to_string(value->size()) + " characters do not fit: the field holds at most " +
                       std::to_string(field.capacity)};
      }
      bytes[field.offset] = static_cast<std::uint8_t>(value->size());
      std::copy(value->begin(), value->end(), bytes + field.offset + 1);
      return {};
    }
  }
  return Problem{"unsupported field"};
}

Result<std::string> Unescape(std::string_view text, bool to_cp437) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && IsHexDigit(text[i + 2]) &&
        IsHexDigit(text[i + 3])) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 4;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      i += 2;
    } else if (!to_cp437 || byte < 0x80) {
      bytes += text[i++];
    } else {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      const std::string_view sequence = text.substr(i, length);
      std::string glyph;
      platform::Utf8ToCp437().Decode(sequence, glyph);
      if (glyph.size() != 1) {
        return Problem{"'" + std::string(sequence) + "' at byte " + std::to_string(i + 1) +
                       " is not a code page 437 character (\\xNN stores any byte)"};
      }
      bytes += glyph;
      i += length;
    }
  }
  return bytes;
}

std::string Escape(std::string_view bytes) {
  auto needs_escape = [](unsigned char c) { return c < 0x20 || c > 0x7E || c == '"'; };
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (needs_escape(c)) {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (c == '\\') {
      // Doubled only where a lone backslash would read as an escape.
      std::string_view rest = bytes.substr(i + 1);
      bool ambiguous = !rest.empty() && (rest[0] == '\\' || needs_escape(static_cast<unsigned char>(rest[0])) ||
                                         (rest.size() >= 3 && rest[0] == 'x' && IsHexDigit(rest[1]) &&
                                          IsHexDigit(rest[2])));
      out += ambiguous ? "\\\\" : "\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace wqhost
