#include "doorkit/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace doorkit {
namespace {

// A string field may be declared with more room than is left before the
// record's end: writing it stops at the end, as reading it does, and what
// is written reads back the same.
TEST(RecordImageTest, StringsStopAtTheRecordsEnd) {
  struct Case {
    std::size_t offset, capacity;
    const char* text;
    const char* stored;  // as String reads it back
  };
  const Case cases[] = {
      {0, 4, "abcdef", "abcd"},  // the capacity cuts first
      {5, 10, "abcdef", "ab"},   // the record's end cuts first
      {7, 10, "abc", ""},        // only the length byte fits
      {3, 4, "xyz", "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", capacity " << c.capacity << ", " << c.text);
    // On the heap with nothing after it, so a write past the end is caught
    // by the address sanitizer too.
    auto image = std::make_unique<RecordImage<8>>();
    image->bytes.fill('.');
    image->SetString(c.offset, c.capacity, c.text);
    EXPECT_EQ(image->Byte(c.offset), std::string(c.stored).size()) << "length byte";
    EXPECT_EQ(image->String(c.offset, c.capacity), c.stored);
  }
}

}  // namespace
}  // namespace doorkit
