#include "platform/heap.h"

namespace platform {

void* HeapAlloc(std::size_t) { return nullptr; }
void HeapFree(void*, std::size_t) {}
std::uint32_t FreeHeapBytes() { return HeapBudget; }
void ResetHeap() {}

}  // namespace platform
