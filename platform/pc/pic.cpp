#include "platform/pc/pic.h"

#include "platform/pc/io_bus.h"

namespace platform {
namespace {

constexpr int CascadeIrq = 2;

// Command port bits.
constexpr std::uint8_t Icw1 = 0x10;           // bit 4: start of initialisation
constexpr std::uint8_t Icw1NeedsIcw4 = 0x01;
constexpr std::uint8_t Icw1Single = 0x02;     // no ICW3
constexpr std::uint8_t Ocw3 = 0x08;           // bit 3 (bit 4 clear): OCW3, else OCW2
constexpr std::uint8_t Ocw3ReadRegister = 0x02;
constexpr std::uint8_t Ocw3ReadIsr = 0x01;
constexpr std::uint8_t Ocw2EoiMask = 0xE0;
constexpr std::uint8_t Ocw2NonSpecificEoi = 0x20;
constexpr std::uint8_t Ocw2SpecificEoi = 0x60;

struct Controller {
  std::uint8_t irr = 0;
  std::uint8_t isr = 0;
  std::uint8_t imr = 0xFF;
  std::uint8_t vector_base = 0;
  bool read_isr = false;      // OCW3 register select for reads of the command port
  int init_step = 0;          // ICWs still expected on the data port: 2, 3, 4
  bool expect_icw3 = false;
  bool expect_icw4 = false;

  // Highest-priority requested, unmasked level not blocked by a level in
  // service at the same or a higher priority; -1 for none.
  int Pending(std::uint8_t extra_requests) const {
    std::uint8_t requests = static_cast<std::uint8_t>((irr | extra_requests) & ~imr);
    if (requests == 0) return -1;  // the common case at every safe point
    for (int level = 0; level < 8; ++level) {
      if (isr & (1u << level)) return -1;
      if (requests & (1u << level)) return level;
    }
    return -1;
  }

  void EndOfInterrupt() {
    for (int level = 0; level < 8; ++level) {
      if (isr & (1u << level)) {
        isr = static_cast<std::uint8_t>(isr & ~(1u << level));
        return;
      }
    }
  }

  std::uint8_t ReadCommand() const { return read_isr ? isr : irr; }

  void WriteCommand(std::uint8_t value) {
    if (value & Icw1) {
      // Initialisation clears the mask and everything in service.
      irr = 0;
      isr = 0;
      imr = 0;
      read_isr = false;
      init_step = 2;
      expect_icw3 = !(value & Icw1Single);
      expect_icw4 = (value & Icw1NeedsIcw4) != 0;
    } else if (value & Ocw3) {
      if (value & Ocw3ReadRegister) read_isr = (value & Ocw3ReadIsr) != 0;
    } else if ((value & Ocw2EoiMask) == Ocw2NonSpecificEoi) {
      EndOfInterrupt();
    } else if ((value & Ocw2EoiMask) == Ocw2SpecificEoi) {
      isr = static_cast<std::uint8_t>(isr & ~(1u << (value & 7)));
    }
    // Rotation commands are not used on a PC and are ignored.
  }

  std::uint8_t ReadData() const { return imr; }

  void WriteData(std::uint8_t value) {
    switch (init_step) {
      case 2:
        vector_base = value & 0xF8;
        init_step = expect_icw3 ? 3 : (expect_icw4 ? 4 : 0);
        break;
      case 3:
        init_step = expect_icw4 ? 4 : 0;
        break;
      case 4:
        init_step = 0;
        break;
      default:
        imr = value;
        break;
    }
  }
};

Controller master;
Controller slave;
bool line_level[16];
std::uint32_t acknowledged[16];

class PicPorts : public IoDevice {
 public:
  explicit PicPorts(Controller& c) : c_(c) {}
  std::uint8_t ReadPort(std::uint16_t offset) override {
    return offset == 0 ? c_.ReadCommand() : c_.ReadData();
  }
  void WritePort(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 0) {
      c_.WriteCommand(value);
    } else {
      c_.WriteData(value);
    }
  }

 private:
  Controller& c_;
};

PicPorts master_ports(master);
PicPorts slave_ports(slave);

// The slave's INT output drives master IR2.
std::uint8_t CascadeRequest() {
  return slave.Pending(0) >= 0 ? static_cast<std::uint8_t>(1u << CascadeIrq) : 0;
}

}  // namespace

void ResetPic() {
  UnmapIo(&master_ports);
  UnmapIo(&slave_ports);
  master = Controller{};
  slave = Controller{};
  master.vector_base = 0x08;
  slave.vector_base = 0x70;
  master.imr = 0xF8;   // timer, keyboard and the cascade open, as the BIOS leaves them
  slave.imr = 0xFF;
  for (bool& level : line_level) level = false;
  for (std::uint32_t& count : acknowledged) count = 0;
  MapIo(0x20, 2, &master_ports);
  MapIo(0xA0, 2, &slave_ports);
}

void SetIrqLine(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  bool rising = level && !line_level[irq];
  line_level[irq] = level;
  if (!rising) return;
  if (irq < 8) {
    master.irr = static_cast<std::uint8_t>(master.irr | (1u << irq));
  } else {
    slave.irr = static_cast<std::uint8_t>(slave.irr | (1u << (irq - 8)));
  }
}

int PicAcknowledge() {
  // The common case at every safe point: nothing requested that is unmasked.
  if ((master.irr & ~master.imr) == 0 && (slave.irr & ~slave.imr) == 0) return -1;
  int level = master.Pending(CascadeRequest());
  if (level < 0) return -1;
  master.isr = static_cast<std::uint8_t>(master.isr | (1u << level));
  master.irr = static_cast<std::uint8_t>(master.irr & ~(1u << level));
  if (level == CascadeIrq) {
    int slave_level = slave.Pending(0);
    if (slave_level >= 0) {
      slave.isr = static_cast<std::uint8_t>(slave.isr | (1u << slave_level));
      slave.irr = static_cast<std::uint8_t>(slave.irr & ~(1u << slave_level));
      ++acknowledged[8 + slave_level];
      return slave.vector_base + slave_level;
    }
  }
  ++acknowledged[level];
  return master.vector_base + level;
}

std::uint32_t PicAcknowledged(int irq) { return irq >= 0 && irq <= 15 ? acknowledged[irq] : 0; }

int PicVector(int irq) {
  if (irq < 0 || irq > 15) return -1;
  return irq < 8 ? master.vector_base + irq : slave.vector_base + irq - 8;
}

std::uint8_t PicMask(bool is_slave) { return is_slave ? slave.imr : master.imr; }
std::uint8_t PicRequests(bool is_slave) { return is_slave ? slave.irr : master.irr; }
std::uint8_t PicInService(bool is_slave) { return is_slave ? slave.isr : master.isr; }

}  // namespace platform
