#include "screen/direct_video.h"

namespace screen {

std::uint16_t ScreenSegment = 0xB800;
bool RetraceWait = false;

void VideoInit() {}
void PutText(std::string_view, std::uint8_t, std::uint8_t, std::uint8_t) {}
void PutChars(std::string_view, std::uint8_t, std::uint8_t) {}
void PutAttrs(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t) {}
std::uint8_t* ScreenCell(std::uint8_t, std::uint8_t) { return nullptr; }
void CopyFromScreen(const void*, void*, std::uint16_t) {}
void CopyToScreen(const void*, void*, std::uint16_t) {}
std::uint8_t GetVideoMode() { return 3; }
std::uint8_t DetectAdapter() { return 4; }

}  // namespace screen
