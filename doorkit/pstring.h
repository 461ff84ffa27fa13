// The system's text: a length-prefixed byte string in code page 437 of at
// most 255 characters. Anything longer is cut to the capacity.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace doorkit {

class PString {
 public:
  static constexpr std::size_t Capacity = 255;

  PString() = default;
  PString(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
  PString(const char* text) : PString(std::string_view(text)) {}
  PString(const std::string& text) : PString(std::string_view(text)) {}

  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
    std::memcpy(chars_, text.data(), length_);
  }
  // Appends as much as fits.
  PString& operator+=(std::string_view text) {
    std::size_t n = std::min(text.size(), Capacity - length_);
    std::memcpy(chars_ + length_, text.data(), n);
    length_ = static_cast<std::uint8_t>(length_ + n);
    return *this;
  }
  PString& operator+=(const char* text) { return *this += std::string_view(text); }
  PString& operator+=(char ch) { return *this += std::string_view(&ch, 1); }
  PString& operator+=(const PString& other) { return *this += other.view(); }
  friend PString operator+(PString left, std::string_view right) { return left += right; }
  friend PString operator+(PString left, const PString& right) { return left += right.view(); }
  friend PString operator+(PString left, const char* right) { return left += std::string_view(right); }
  friend PString operator+(PString left, const std::string& right) { return left += std::string_view(right); }
  friend PString operator+(PString left, char right) { return left += right; }
  friend PString operator+(std::string_view left, const PString& right) {
    PString result(left);
    return result += right.view();
  }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(chars_[i]); }
  char& at(std::size_t i) { return chars_[i]; }
  unsigned char back() const { return static_cast<unsigned char>(chars_[length_ - 1]); }
  void Truncate(std::size_t n) { length_ = static_cast<std::uint8_t>(std::min<std::size_t>(n, length_)); }
  void Clear() { length_ = 0; }
  std::string_view view() const { return {chars_, length_}; }
  std::string str() const { return std::string(view()); }
  const char* data() const { return chars_; }
  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const PString& a, const PString& b) { return a.view() == b.view(); }

 private:
  std::uint8_t length_ = 0;
  char chars_[Capacity] = {};
};

}  // namespace doorkit
