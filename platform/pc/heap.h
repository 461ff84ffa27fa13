// A DOS-like heap budget: 640 KB minus what the program allocated through
// it, so the free figure on the status bar is stable and meaningful.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t HeapBudget = 640 * 1024;

void* HeapAlloc(std::size_t size);        // nullptr when the budget is exhausted
void HeapFree(void* block, std::size_t size);
std::uint32_t FreeHeapBytes();
void ResetHeap();

}  // namespace platform
