/*
 * Wraps libqrencode's encoder and does the arithmetic on its symbols.
 */
#include "qr_symbol.h"

namespace testsupport {

namespace {

constexpr int kVersion1Width = 21;
constexpr int kModulesPerVersion = 4;

}  // namespace

// The length is passed on, so zero bytes inside the content survive.
SymbolPtr encodeSymbol(const std::string& bytes, int version, QRecLevel level) {
  return SymbolPtr(QRcode_encodeData(static_cast<int>(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), version,
                                     level));
}

// Version 7 gives 21 + 4 * 6 = 45.
int symbolWidth(int version) { return kVersion1Width + kModulesPerVersion * (version - 1); }

int symbolVersion(int width) { return (width - kVersion1Width) / kModulesPerVersion + 1; }

// Modules lie row by row, one byte each, with darkness in the lowest bit.
bool moduleIsDark(const QRcode& symbol, int x, int y) {
  return (symbol.data[y * symbol.width + x] & 1) != 0;
}

}  // namespace testsupport
