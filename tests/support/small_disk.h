// A file system of a few pages, mounted over a directory for one test and
// filled up, for what a program does when the disk is full.
#pragma once
#include <cstddef>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  // A tmpfs of `bytes` over `dir` (an existing, empty directory). Mounting
  // needs root: where it is refused, mounted() is false and why() says so.
  SmallDisk(std::string dir, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Writes the file `name` on the disk until no more fits; false, with
  // why(), when it stopped for another reason.
  bool FillUp(const std::string& name);
  // What statvfs(2) says is left.
  std::size_t FreeBytes() const;

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
