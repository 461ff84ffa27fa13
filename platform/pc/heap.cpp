#include "platform/pc/heap.h"

#include <new>

namespace platform {
namespace {

// A DOS heap hands out blocks in 8-byte granules; count them the same way
// so the free figure moves as the PC's would.
constexpr std::size_t Granule = 8;

std::size_t outstanding = 0;

std::size_t Granules(std::size_t size) { return (size + Granule - 1) / Granule * Granule; }

}  // namespace

void* HeapAlloc(std::size_t size) {
  std::size_t charged = Granules(size);
  if (charged > HeapBudget - outstanding) return nullptr;
  void* block = ::operator new(size == 0 ? 1 : size, std::nothrow);
  if (block) outstanding += charged;
  return block;
}

void HeapFree(void* block, std::size_t size) {
  if (!block) return;
  ::operator delete(block);
  std::size_t charged = Granules(size);
  outstanding = charged > outstanding ? 0 : outstanding - charged;
}

std::uint32_t FreeHeapBytes() { return static_cast<std::uint32_t>(HeapBudget - outstanding); }

void ResetHeap() { outstanding = 0; }

}  // namespace platform
