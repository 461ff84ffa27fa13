/* The floor the door benchmarks measure against: the least a program can do
 * to give a caller what the doors give. Started as a door is (node number as
 * the argument, WQ_COM1=fd:N in the environment), it writes to that socket:
 *
 *   floor_door 1                   the wisdom door's exact bytes for an ANSI
 *                                  caller named "Pau^Ase" and one fixed
 *                                  quote: everything up to the pause prompt
 *                                  in one write, then one key read, then the
 *                                  rest in one write; when the caller has
 *                                  hung up instead, node 1's record
 *                                  ($SYSTEM/WQDOOR.1) made durable again as
 *                                  the door replaces it (a temporary beside
 *                                  it written and synced, renamed over it,
 *                                  the directory synced), then the exit;
 *   FLOOR_TEXT=bulk floor_door 1   the bulk-output door's text (bulk_text.h)
 *                                  in 80-byte writes.
 *
 * It is run by the caller-side benchmarks (bench_caller_side,
 * bench_bulk_output, bench_pause_idle, bench_scale), never on its own. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/bulk_text.h"

#define ESC "\033"

static const char UpToPause[] =
    ESC "[0m" ESC "[34m.-- - ----[" ESC "[36m Thistlewhimsey Final! /Q " ESC "[34m]-------------------------"
    ESC "[32m:" ESC "[34m-----------.\r\n"
    ESC "[34m|   " ESC "[37mRemember Pau"
    ESC "[32m(" ESC "[33mPause" ESC "[32m)" ESC "[34m..." ESC "[32mSpace to Resume" ESC "[33m:" ESC "[37m ";

/* The prompt's 27 characters, each taken back with BS SP BS sent as the
 * kit sends a backspace: BS SP BS itself. */
#define PROMPT_CHARS 27
static const char EraseOne[] = "\b \b \b \b";

static const char AfterPause[] =
    "se...                                                " ESC "[33m__/\\__\r\n"
    ESC "[34m|" ESC "[32m:. " ESC "[37mWatch Out For Black Cats!                                           "
    ESC "[33m\\ " ESC "[35m0o " ESC "[33m/\r\n"
    ESC "[34m`---------------------------------------------------[ " ESC "[36mQuarrick/GRaVOX " ESC "[34m]-"
    ESC "[33m/_" ESC "[36m-," ESC "[33m_\\\r\n"
    "                                                                     " ESC "[33m     \\/\r\n";

static int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return -1;
    data += n;
    size -= (size_t)n;
  }
  return 0;
}

static int SyncDirectory(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = fsync(fd);
  return close(fd) == 0 && synced == 0 ? 0 : -1;
}

/* The record's bytes written back by replacement, synced as the door syncs
 * them: what the hang-up -> exit figure of the door must also pay. */
static int ReplaceRecord(void) {
  const char* system = getenv("SYSTEM");
  char path[4096], temp[4096], data[8192];
  if (system == NULL) return 0;
  snprintf(path, sizeof path, "%s/WQDOOR.1", system);
  snprintf(temp, sizeof temp, "%s/.WQDOOR.1.wqnew", system);
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0; /* no record: nothing to keep durable */
  const ssize_t size = read(in, data, sizeof data);
  close(in);
  const int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (size < 0 || out < 0) return 1;
  const int written = WriteAll(out, data, (size_t)size) == 0 && fsync(out) == 0;
  if (close(out) != 0 || !written || rename(temp, path) != 0) return 1;
  return SyncDirectory(system) != 0;
}

static int Wisdom(int fd) {
  char rest[PROMPT_CHARS * (sizeof EraseOne - 1) + sizeof AfterPause];
  size_t size = 0;
  char key;
  if (WriteAll(fd, UpToPause, sizeof UpToPause - 1) != 0) return 1;
  const ssize_t got = read(fd, &key, 1);
  if (got == 0) return ReplaceRecord(); /* the caller hung up: nothing more to send */
  if (got != 1) return 1;
  for (int i = 0; i < PROMPT_CHARS; ++i, size += sizeof EraseOne - 1) memcpy(rest + size, EraseOne, sizeof EraseOne - 1);
  memcpy(rest + size, AfterPause, sizeof AfterPause - 1);
  size += sizeof AfterPause - 1;
  return WriteAll(fd, rest, size) != 0;
}

static int Bulk(int fd) {
  char line[BULK_LINE_BYTES];
  line[BULK_COLUMNS] = '\r';
  line[BULK_COLUMNS + 1] = '\n';
  for (unsigned i = 0; i < BULK_LINES; ++i) {
    BulkLine(i, line);
    if (WriteAll(fd, line, sizeof line) != 0) return 1;
  }
  return 0;
}

int main(void) {
  const char* com1 = getenv("WQ_COM1");
  if (com1 == NULL || strncmp(com1, "fd:", 3) != 0) {
    fprintf(stderr, "floor_door: WQ_COM1 must be fd:N\n");
    return 2;
  }
  const int fd = atoi(com1 + 3);
  const char* text = getenv("FLOOR_TEXT");
  const int bulk = text != NULL && strcmp(text, "bulk") == 0;
  return bulk ? Bulk(fd) : Wisdom(fd);
}
