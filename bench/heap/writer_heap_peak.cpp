// One writer call on a version 40 symbol, for a heap profiler: writer_heap_peak MODULE_SIZE PATH.
// The symbol is encoded first; its allocations stay far below the writer's, so the process's
// heap peak is the writer's.
#include <cstdio>
#include <cstdlib>

#include "QR.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s MODULE_SIZE PATH\n", argv[0]);
    return 2;
  }
  constexpr int kVersion = 40;
  constexpr int kDpi = 72;
  const unsigned char text[] = "heap peak";
  QRcode* symbol = QRcode_encodeData(sizeof text - 1, text, kVersion, QR_ECLEVEL_L);
  if (symbol == nullptr) return 1;
  const int status = writePNG(symbol, argv[2], atoi(argv[1]), kDpi);
  QRcode_free(symbol);
  return status;
}
