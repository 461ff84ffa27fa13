// The 8259 pair through its ports, and the CPU's delivery of interrupts at
// safe points, on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dos_program.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/pic.h"
#include "tests/support/pc_reset.h"

namespace platform {
namespace {

constexpr std::uint16_t MasterCmd = 0x20, MasterData = 0x21, SlaveCmd = 0xA0, SlaveData = 0xA1;
constexpr std::uint8_t Eoi = 0x20;

std::vector<int> taken;  // IRQs in the order their handlers ran
bool flag_inside_handler = true;

int VectorOf(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + irq - 8; }

// One handler per IRQ: records itself, and sends its EOI unless told not to.
bool send_eoi = true;
template <int Irq>
void Handler() {
  taken.push_back(Irq);
  flag_inside_handler = InterruptsEnabled();
  if (!send_eoi) return;
  if (Irq >= 8) OutPort(SlaveCmd, Eoi);
  OutPort(MasterCmd, Eoi);
}

template <int... Irqs>
void InstallHandlers(std::integer_sequence<int, Irqs...>) {
  (SetVector(static_cast<std::uint8_t>(VectorOf(Irqs)), Handler<Irqs>), ...);
}

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEmulatedPc();
    taken.clear();
    send_eoi = true;
    InstallHandlers(std::make_integer_sequence<int, 16>());
  }

  // Unmasks IRQs on both controllers (and the cascade for slave IRQs).
  static void Unmask(std::initializer_list<int> irqs) {
    std::uint8_t master = InPort(MasterData), slave = InPort(SlaveData);
    for (int irq : irqs) {
      if (irq < 8) {
        master = static_cast<std::uint8_t>(master & ~(1u << irq));
      } else {
        slave = static_cast<std::uint8_t>(slave & ~(1u << (irq - 8)));
      }
    }
    OutPort(MasterData, master);
    OutPort(SlaveData, slave);
  }

  static void Pulse(int irq) {
    SetIrqLine(irq, false);
    SetIrqLine(irq, true);
  }
};

TEST_F(PicTest, ResetLeavesTheBiosMasksAndMapsThePorts) {
  EXPECT_EQ(0xF8, InPort(MasterData));
  EXPECT_EQ(0xFF, InPort(SlaveData));
  OutPort(MasterData, 0xE8);
  EXPECT_EQ(0xE8, InPort(MasterData));
  EXPECT_EQ(0xE8, PicMask(false));
  EXPECT_EQ(0, PicRequests(false));
  EXPECT_EQ(0, PicInService(false));
}

TEST_F(PicTest, OnlyARisingEdgeRequests) {
  Unmask({4});
  DisableInterrupts();
  SetIrqLine(4, true);
  SetIrqLine(4, true);
  EXPECT_EQ(0x10, PicRequests(false));
  EnableInterrupts();
  EXPECT_EQ(std::vector<int>{4}, taken);

  // The line stayed high: no new edge, no new interrupt.
  SetIrqLine(4, true);
  SafePoint();
  EXPECT_EQ(std::vector<int>{4}, taken);

  Pulse(4);
  SafePoint();
  EXPECT_EQ((std::vector<int>{4, 4}), taken);
}

TEST_F(PicTest, AnEdgeStaysRequestedAfterItsLineFalls) {
  for (int irq : {4, 12}) {
    SCOPED_TRACE(irq);
    SetUp();
    Unmask({irq});
    DisableInterrupts();
    SetIrqLine(irq, true);
    SetIrqLine(irq, false);  // the cause went before the CPU took it
    EXPECT_EQ(1u << (irq & 7), PicRequests(irq >= 8));
    EnableInterrupts();
    EXPECT_EQ(std::vector<int>{irq}, taken);
    EXPECT_EQ(0, PicRequests(irq >= 8));
  }
}

TEST_F(PicTest, MaskedRequestWaitsInIrr) {
  SetIrqLine(5, true);
  SafePoint();
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(0x20, PicRequests(false));
  Unmask({5});  // the OUT is a safe point
  EXPECT_EQ(std::vector<int>{5}, taken);
  EXPECT_EQ(0, PicRequests(false));
}

TEST_F(PicTest, PriorityOrderWithTheSlaveAtIrq2) {
  struct Case {
    const char* name;
    std::vector<int> raised;
    std::vector<int> expected;
  } cases[] = {
      {"master by number", {7, 3, 4, 0}, {0, 3, 4, 7}},
      {"slave between 1 and 3", {3, 12, 1}, {1, 12, 3}},
      {"slave by number", {15, 9, 11}, {9, 11, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Unmask({0, 1, 3, 4, 7, 9, 11, 12, 15});
    DisableInterrupts();
    for (int irq : c.raised) SetIrqLine(irq, true);
    EnableInterrupts();
    EXPECT_EQ(c.expected, taken);
    EXPECT_EQ(0, PicInService(false));
    EXPECT_EQ(0, PicInService(true));
  }
}

TEST_F(PicTest, InServiceBlocksEqualAndLowerPriority) {
  Unmask({3, 4, 5});
  DisableInterrupts();  // the test acknowledges by hand
  SetIrqLine(4, true);
  ASSERT_EQ(VectorOf(4), PicAcknowledge());
  SetIrqLine(5, true);
  SetIrqLine(3, true);
  EXPECT_EQ(VectorOf(3), PicAcknowledge());   // higher than the one in service
  EXPECT_EQ(-1, PicAcknowledge());            // 5 waits for both
  EXPECT_EQ(0x18, PicInService(false));
  OutPort(MasterCmd, Eoi);                    // ends 3, the highest in service
  EXPECT_EQ(0x10, PicInService(false));
  EXPECT_EQ(-1, PicAcknowledge());
  Pulse(4);                                   // an equal level is blocked too
  EXPECT_EQ(-1, PicAcknowledge());
  OutPort(MasterCmd, Eoi);
  EXPECT_EQ(VectorOf(4), PicAcknowledge());
}

TEST_F(PicTest, SlaveIrqNeedsTheCascadeAndBothEois) {
  Unmask({12});
  OutPort(MasterData, 0xFC);  // IRQ 2 masked: the cascade is shut
  SetIrqLine(12, true);
  SafePoint();
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(0x10, PicRequests(true));

  send_eoi = false;
  OutPort(MasterData, 0xF8);
  EXPECT_EQ(std::vector<int>{12}, taken);
  EXPECT_EQ(0x04, PicInService(false));
  EXPECT_EQ(0x10, PicInService(true));

  // A master EOI alone leaves the slave's level in service.
  OutPort(MasterCmd, Eoi);
  Pulse(12);
  SafePoint();
  EXPECT_EQ(std::vector<int>{12}, taken);
  OutPort(SlaveCmd, Eoi);
  EXPECT_EQ((std::vector<int>{12, 12}), taken);
}

TEST_F(PicTest, CommandPortReadsIrrOrIsr) {
  Unmask({6});
  DisableInterrupts();
  SetIrqLine(6, true);
  SetIrqLine(7, true);  // masked: stays requested
  EXPECT_EQ(0xC0, InPort(MasterCmd));
  ASSERT_EQ(VectorOf(6), PicAcknowledge());
  OutPort(MasterCmd, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(0x40, InPort(MasterCmd));
  OutPort(MasterCmd, 0x0A);  // OCW3: read IRR
  EXPECT_EQ(0x80, InPort(MasterCmd));
  OutPort(MasterCmd, 0x66);  // specific EOI for level 6
  EXPECT_EQ(0, PicInService(false));
}

TEST_F(PicTest, InitialisationSetsTheVectorBase) {
  OutPort(MasterCmd, 0x11);   // ICW1: edge, cascade, ICW4 follows
  OutPort(MasterData, 0x50);  // ICW2: vector base
  OutPort(MasterData, 0x04);  // ICW3
  OutPort(MasterData, 0x01);  // ICW4: 8086 mode
  EXPECT_EQ(0x00, InPort(MasterData));  // initialisation clears the mask
  SetIrqLine(3, true);
  EXPECT_EQ(0x53, PicAcknowledge());
}

// ---- Delivery by the CPU -------------------------------------------------

TEST_F(PicTest, DeliveredOnlyAtSafePointsWithTheFlagSet) {
  Unmask({4});
  SetIrqLine(4, true);
  EXPECT_TRUE(taken.empty());  // raising a line is not a safe point

  bool previous = DisableInterrupts();
  EXPECT_TRUE(previous);
  InPort(0x3FD);  // a safe point, but the flag is clear
  SafePoint();
  EXPECT_TRUE(taken.empty());
  RestoreInterrupts(previous);
  EXPECT_EQ(std::vector<int>{4}, taken);
  EXPECT_FALSE(flag_inside_handler);
  EXPECT_TRUE(InterruptsEnabled());
}

TEST_F(PicTest, RestoringAClearFlagDeliversNothing) {
  Unmask({4});
  DisableInterrupts();
  bool inner = DisableInterrupts();
  SetIrqLine(4, true);
  RestoreInterrupts(inner);
  EXPECT_FALSE(InterruptsEnabled());
  EXPECT_TRUE(taken.empty());
  EnableInterrupts();
  EXPECT_EQ(std::vector<int>{4}, taken);
}

// A handler that raises another IRQ: its own port I/O is a safe point, but
// the second handler runs only after the first has returned.
std::vector<std::string> trace;
void OuterHandler() {
  trace.push_back("outer in");
  SetIrqLine(3, true);
  OutPort(MasterCmd, Eoi);
  trace.push_back("outer out");
}
void InnerHandler() {
  trace.push_back("inner");
  OutPort(MasterCmd, Eoi);
}

TEST_F(PicTest, HandlersDoNotNest) {
  trace.clear();
  SetVector(0x0C, OuterHandler);
  SetVector(0x0B, InnerHandler);
  Unmask({3, 4});
  SetIrqLine(4, true);
  SafePoint();
  EXPECT_EQ((std::vector<std::string>{"outer in", "outer out", "inner"}), trace);
}

TEST_F(PicTest, UnexpectedInterruptIsAcknowledgedByTheDefault) {
  SetVector(0x0D, nullptr);
  SetVector(0x75, nullptr);
  Unmask({5, 13});
  SetIrqLine(5, true);
  SetIrqLine(13, true);
  SafePoint();
  EXPECT_EQ(0, PicInService(false));
  EXPECT_EQ(0, PicInService(true));
  EXPECT_EQ(0, PicRequests(false));
}

class RecordingDevice : public TimedDevice {
 public:
  void Advance(LazyClock& clock) override {
    const std::int64_t now = clock.Now();
    seen.push_back(now);
    if (raise_at >= 0 && now >= raise_at) SetIrqLine(4, true);
  }
  std::vector<std::int64_t> seen;
  std::int64_t raise_at = -1;
};

TEST_F(PicTest, DevicesAdvanceAtEverySafePointWhateverTheFlag) {
  Unmask({4});
  RecordingDevice device;
  device.raise_at = 1000;
  AttachDevice(&device);
  DisableInterrupts();
  AdvanceClock(500);
  InPort(0x80);
  AdvanceClock(500);
  InPort(0x80);
  EXPECT_EQ((std::vector<std::int64_t>{500, 1000}), device.seen);
  EXPECT_TRUE(taken.empty());
  EnableInterrupts();
  EXPECT_EQ(std::vector<int>{4}, taken);  // raised by the device, delivered now
  DetachDevice(&device);
  SafePoint();
  EXPECT_EQ(3u, device.seen.size());
}

TEST_F(PicTest, RequestedHaltHappensAtTheNextSafePoint) {
  RequestHalt(143);
  try {
    SafePoint();
    FAIL() << "no halt";
  } catch (const dos::ProgramHalt& halt) {
    EXPECT_EQ(143, halt.exit_code);
  }
  SafePoint();  // once only
}

// ---- I/O bus -------------------------------------------------------------

class Latch : public IoDevice {
 public:
  std::uint8_t ReadPort(std::uint16_t offset) override { return static_cast<std::uint8_t>(value + offset); }
  void WritePort(std::uint16_t, std::uint8_t v) override { value = v; }
  std::uint8_t value = 0x40;
};

TEST(IoBusTest, MappedRangeAndFloatingBus) {
  ResetEmulatedPc();
  Latch latch;
  MapIo(0x300, 4, &latch);
  EXPECT_EQ(0xFF, InPort(0x2FF));
  EXPECT_EQ(0x40, InPort(0x300));
  EXPECT_EQ(0x43, InPort(0x303));
  EXPECT_EQ(0xFF, InPort(0x304));
  OutPort(0x301, 0x10);
  OutPort(0x304, 0x99);  // nothing there: vanishes
  EXPECT_EQ(0x10, latch.value);
  UnmapIo(&latch);
  EXPECT_EQ(0xFF, InPort(0x300));
}

}  // namespace
}  // namespace platform
