/* The text the bulk-output door and the floor both print: BULK_LINES lines
 * of BULK_COLUMNS printable characters, each ended by CR LF on the line, so
 * 80 bytes a line and about 1 MiB in all. Plain C, for the floor too. */
#ifndef WQ_BENCH_BULK_TEXT_H
#define WQ_BENCH_BULK_TEXT_H

#define BULK_COLUMNS 78
#define BULK_LINES 13108
#define BULK_LINE_BYTES (BULK_COLUMNS + 2)
#define BULK_TOTAL_BYTES ((long)BULK_LINES * BULK_LINE_BYTES)

/* Line `index` without its line end: letters and digits shifted by one
 * each line, no '@' (the kit's mark-up) and no control characters. */
static inline void BulkLine(unsigned index, char line[BULK_COLUMNS]) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (unsigned i = 0; i < BULK_COLUMNS; ++i) line[i] = alphabet[(index + i) % (sizeof alphabet - 1)];
}

#endif
