// Timings of whole static method calls through the stand-in host, on each bundle loaded with
// dlopen as the host loads it, beside the floor for the same symbol.
//   BM_Floor/text_bytes:N/fresh_file:F
//                                     QRcode_encodeData, writePNG into a file and QRcode_free,
//                                     called directly: no host, no bundle. F 0 writes over the
//                                     same file every time, as method 0 does; F 1 writes a new
//                                     file and removes it, as method 1 does with its temporary
//                                     file (on ext4 writing over a file costs more: the file
//                                     system writes the replaced file's blocks back at close)
//   BM_Method0/bundle:B/text_bytes:N  one call of method 0: the host builds the call (text, path
//                                     in the same folder, version, level, module size, dpi),
//                                     sends the static method call and the memory deletion
//                                     message
//   BM_Method1/bundle:B/text_bytes:N  the same for method 1, whose PNG goes through its temporary
//                                     file into the call's value
// B is 0 for qrcomp, 1 for qrcomp10. N is 24 (version 2, module size 3) or 2953, the most a
// version 40 symbol holds at level L (version 40, module size 20); level L and 72 dpi throughout.
// Each method benchmark checks that its last call made the same PNG bytes as the floor.
//
// floorOnce, method0Once and method1Once are the timed work of one iteration, kept out of line so
// that bench/instructions.sh can count their instructions with callgrind.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QR.h"
#include "bench_support.h"
#include "host.h"

namespace {

constexpr int64_t kStaticMethodMessage = 0xC0000;
constexpr int64_t kMemoryDeletionMessage = 0xD0000;
constexpr int32_t kFileMethodId = 0;
constexpr int32_t kFieldMethodId = 1;
constexpr int32_t kLevel = QR_ECLEVEL_L;
constexpr int32_t kDpi = 72;
constexpr int64_t kShortTextBytes = 24;
constexpr int64_t kLargestTextBytes = 2953;

struct Case {
  int32_t version;
  int32_t moduleSize;
};

Case caseFor(int64_t textBytes) { return textBytes == kShortTextBytes ? Case{2, 3} : Case{40, 20}; }

const char* const kBundleNames[] = {"qrcomp", "qrcomp10"};

// Each bundle is loaded once, on first use, and stays loaded for the process.
const host::LoadedBundle& bundle(int64_t index) {
  static std::unique_ptr<host::LoadedBundle> loaded[2];
  if (!loaded[index]) {
    loaded[index] = std::make_unique<host::LoadedBundle>(std::string(QR_BUNDLE_DIR) + "/" +
                                                         kBundleNames[index] + ".bundle");
  }
  return *loaded[index];
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// `removeAfter`: the file is removed once written.
__attribute__((noinline)) bool floorOnce(const std::string& text, const std::string& path,
                                         const Case& c, bool removeAfter) {
  QRcode* symbol = QRcode_encodeData(static_cast<int>(text.size()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     c.version, static_cast<QRecLevel>(kLevel));
  if (symbol == nullptr) return false;
  const int status = writePNG(symbol, path.c_str(), c.moduleSize, kDpi);
  QRcode_free(symbol);
  if (removeAfter) unlink(path.c_str());
  return status == 0;
}

// The floor's PNG for a text, written once per process.
const std::vector<uint8_t>& floorPng(int64_t textBytes) {
  static std::vector<uint8_t> made[2];
  std::vector<uint8_t>& png = made[textBytes == kShortTextBytes ? 0 : 1];
  if (png.empty()) {
    const std::string path = benchsupport::folder() + "/reference.png";
    if (floorOnce(benchsupport::textOfBytes(textBytes), path, caseFor(textBytes), false)) {
      png = fileBytes(path);
    }
  }
  return png;
}

void addOptions(host::Call& call, const Case& c) {
  call.param(host::integer(c.version))
      .param(host::integer(kLevel))
      .param(host::integer(c.moduleSize))
      .param(host::integer(kDpi));
}

__attribute__((noinline)) void method0Once(host::Host& host, const host::LoadedBundle& loaded,
                                           const host::Value& text, const host::Value& path,
                                           const Case& c) {
  host::Call call(host, kFileMethodId);
  call.param(text).param(path);
  addOptions(call, c);
  loaded.send(kStaticMethodMessage, call.info());
  loaded.send(kMemoryDeletionMessage, call.info());
  host.clearEvents();
}

// Answers the PNG bytes that the call left in its value.
__attribute__((noinline)) std::vector<uint8_t> method1Once(host::Host& host,
                                                           const host::LoadedBundle& loaded,
                                                           const host::Value& text,
                                                           const Case& c) {
  host::Call call(host, kFieldMethodId);
  call.param(text).param(host::empty());
  addOptions(call, c);
  loaded.send(kStaticMethodMessage, call.info());
  std::vector<uint8_t> png = std::move(host.valueOf(call.record(2)->value).bytes);
  loaded.send(kMemoryDeletionMessage, call.info());
  host.clearEvents();
  return png;
}

void BM_Floor(benchmark::State& state) {
  const std::string text = benchsupport::textOfBytes(state.range(0));
  const bool freshFile = state.range(1) != 0;
  const std::string path = benchsupport::folder() + (freshFile ? "/fresh.png" : "/floor.png");
  const Case c = caseFor(state.range(0));
  if (floorPng(state.range(0)).empty()) {
    state.SkipWithError("no PNG");
    return;
  }
  for (auto _ : state) {
    if (!floorOnce(text, path, c, freshFile)) {
      state.SkipWithError("no PNG");
      break;
    }
  }
}
BENCHMARK(BM_Floor)
    ->ArgNames({"text_bytes", "fresh_file"})
    ->ArgsProduct({{kShortTextBytes, kLargestTextBytes}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_Method0(benchmark::State& state) {
  const host::LoadedBundle& loaded = bundle(state.range(0));
  const std::string path = benchsupport::folder() + "/method0.png";
  host::Host host;
  const host::Value text = host::textUtf8(benchsupport::textOfBytes(state.range(1)));
  const host::Value pathValue = host::textUtf8(path);
  const Case c = caseFor(state.range(1));
  for (auto _ : state) method0Once(host, loaded, text, pathValue, c);
  if (fileBytes(path) != floorPng(state.range(1))) {
    state.SkipWithError("method 0 made another PNG than the floor");
  }
}
BENCHMARK(BM_Method0)
    ->ArgNames({"bundle", "text_bytes"})
    ->ArgsProduct({{0, 1}, {kShortTextBytes, kLargestTextBytes}})
    ->Unit(benchmark::kMicrosecond);

void BM_Method1(benchmark::State& state) {
  const host::LoadedBundle& loaded = bundle(state.range(0));
  host::Host host;
  host.settings().libraryPath = host::textUtf8(benchsupport::folder() + "/library.lbs").text;
  const host::Value text = host::textUtf8(benchsupport::textOfBytes(state.range(1)));
  const Case c = caseFor(state.range(1));
  std::vector<uint8_t> png;
  for (auto _ : state) png = method1Once(host, loaded, text, c);
  if (png != floorPng(state.range(1))) {
    state.SkipWithError("method 1 made another PNG than the floor");
  }
}
BENCHMARK(BM_Method1)
    ->ArgNames({"bundle", "text_bytes"})
    ->ArgsProduct({{0, 1}, {kShortTextBytes, kLargestTextBytes}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
