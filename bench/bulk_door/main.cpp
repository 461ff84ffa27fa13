// bulk_door: the bulk-output benchmark's door. On the kit like the real
// doors, it prints the text of bench/bulk_text.h (about 1 MiB of 78-column
// lines) through DoorWriteLn, one line a call, and ends. Run by
// bench_bulk_output against the floor (FLOOR_TEXT=bulk floor_door).
#include <string_view>

#include "bench/bulk_text.h"
#include "doorkit/door_main.h"
#include "doorkit/output.h"
#include "doorkit/pstring.h"
#include "doorkit/session.h"
#include "platform/host/machine.h"

namespace {

void BulkDoor() {
  char line[BULK_COLUMNS];
  for (unsigned i = 0; i < BULK_LINES; ++i) {
    BulkLine(i, line);
    doorkit::DoorWriteLn(doorkit::PString(std::string_view(line, sizeof line)));
  }
  doorkit::DoorShutdown();
}

}  // namespace

// The door powers the machine on; the kit runs on it.
int main(int argc, char** argv) { return doorkit::RunDoor(argc, argv, BulkDoor, platform::RunOnMachine); }
