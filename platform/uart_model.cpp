#include "platform/uart_model.h"

namespace platform {

UartModel::UartModel(std::uint16_t base, int irq, UartKind kind, Line& line)
    : base_(base), irq_(irq), kind_(kind), line_(line) {}
UartModel::~UartModel() = default;
LineFormat UartModel::Format() const { return {}; }
void UartModel::FlushTransmitter() {}
std::uint8_t UartModel::ReadPort(std::uint16_t) { return 0xFF; }
void UartModel::WritePort(std::uint16_t, std::uint8_t) {}
void UartModel::Advance(std::int64_t) {}
std::int64_t UartModel::NextDeadline() const { return INT64_MAX; }
void UartModel::LineReady() {}
void UartModel::ModemChanged() {}

}  // namespace platform
