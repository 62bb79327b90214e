// Timings of the PNG writer and the encode step.
//   BM_WritePNG/VERSION/MODULE_SIZE: one writePNG call into a file, the symbol encoded beforehand.
//   BM_EncodeToPNG/TEXT_BYTES: one encode step (libqrencode, then the writer) with the methods'
//   default options (version 2, level L, module size 3, 72 dpi).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "QR.h"
#include "bench_support.h"

namespace {

constexpr int kDpi = 72;
constexpr int64_t kShortTextBytes = 24;
constexpr int64_t kLargestTextBytes = 2953;  // the most a version 40 symbol holds at level L
const EncodingOptions kDefaultOptions{2, QR_ECLEVEL_L, 3, kDpi};

// The file every benchmark here writes.
const std::string& outputPath() {
  static const std::string path = benchsupport::folder() + "/symbol.png";
  return path;
}

using benchsupport::textOfBytes;

void BM_WritePNG(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  const int moduleSize = static_cast<int>(state.range(1));
  const std::string text = textOfBytes(kShortTextBytes);
  QRcode* symbol = QRcode_encodeData(static_cast<int>(text.size()),
                                     reinterpret_cast<const unsigned char*>(text.data()), version,
                                     QR_ECLEVEL_L);
  if (symbol == nullptr) {
    state.SkipWithError("no symbol");
    return;
  }
  for (auto _ : state) {
    if (writePNG(symbol, outputPath().c_str(), moduleSize, kDpi) != 0) {
      state.SkipWithError("writePNG failed");
      break;
    }
  }
  const int64_t side = (symbol->width + 8) * moduleSize;
  state.counters["pixels"] = benchmark::Counter(static_cast<double>(side * side),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_B"] = static_cast<double>(std::filesystem::file_size(outputPath()));
  QRcode_free(symbol);
}
BENCHMARK(BM_WritePNG)
    ->ArgNames({"version", "module"})
    ->ArgsProduct({{1, 10, 40}, {1, 3, 20}})
    ->Unit(benchmark::kMicrosecond);

void BM_EncodeToPNG(benchmark::State& state) {
  const std::string text = textOfBytes(state.range(0));
  for (auto _ : state) {
    if (!encodeToPNG(text.c_str(), outputPath().c_str(), kDefaultOptions)) {
      state.SkipWithError("encodeToPNG failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeToPNG)
    ->ArgName("text_bytes")
    ->Arg(kShortTextBytes)
    ->Arg(kLargestTextBytes)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
