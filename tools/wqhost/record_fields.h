// The fields of a node's two host records by name, and their readable
// values: what `init` parses and `show` and `run` print.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/records.h"
#include "tools/wqhost/result.h"

namespace wqhost {

enum class Record { NodeConfig, DoorInfo };
// Text is typed in UTF-8 and stored in code page 437; a Path keeps its
// bytes as given, since the door maps them back to Linux names byte for byte.
enum class FieldKind { Byte, Bool, Int32, Real, String, Path };

struct Field {
  std::string name;
  Record record;
  FieldKind kind;
  std::size_t offset;
  std::size_t capacity = 0;  // characters, strings and paths only
  std::size_t Size() const;  // bytes the field occupies in its record
};

// Every named field, CONFIG fields first, each record in offset order.
const std::vector<Field>& Fields();
// Case-insensitive; nullptr when no field has that name.
const Field* FindField(std::string_view name);
// Every name for a message, numbered runs shortened ("Macros1..Macros20").
std::string FieldNameList();

struct NodeRecords {
  doorkit::NodeConfigImage config;
  doorkit::DoorInfoImage door;
};

std::uint8_t* RecordBytes(NodeRecords& records, Record which);
const std::uint8_t* RecordBytes(const NodeRecords& records, Record which);

// The field's value as `show` prints it (strings quoted and escaped).
std::string FormatValue(const NodeRecords& records, const Field& field);
// Every field of one record, "  Name = value" a line.
std::string FieldLines(const NodeRecords& records, Record which);
// Parses text for the field and stores it; on failure returns the reason
// and leaves the records untouched.
Done SetValue(NodeRecords& records, const Field& field, std::string_view text);

// Strings on the command line and in `show`: "\xNN" is the byte NN and "\\"
// one backslash; any other backslash stands for itself, so DOS paths can be
// written as they are. With `to_cp437`, the rest is UTF-8 and becomes code
// page 437; a character with no CP437 glyph is the problem.
Result<std::string> Unescape(std::string_view text, bool to_cp437);
std::string Escape(std::string_view bytes);

}  // namespace wqhost
