// QR Code symbols made directly with libqrencode, as the writer receives them, and the facts
// about a symbol that tests compare an image against.
#ifndef TESTSUPPORT_QR_SYMBOL_H
#define TESTSUPPORT_QR_SYMBOL_H

#include <qrencode.h>

#include <memory>
#include <string>

namespace testsupport {

struct SymbolDeleter {
  void operator()(QRcode* symbol) const { QRcode_free(symbol); }
};
using SymbolPtr = std::unique_ptr<QRcode, SymbolDeleter>;

// `bytes` as one 8-bit segment in a symbol of at least `version` (0: the smallest that holds
// them); null when libqrencode gives none.
SymbolPtr encodeSymbol(const std::string& bytes, int version, QRecLevel level);

// Modules a side of a symbol of `version` (1 to 40), without quiet zone.
int symbolWidth(int version);
// The version of a symbol `width` modules a side.
int symbolVersion(int width);

// Whether module (x, y) of the symbol is dark.
bool moduleIsDark(const QRcode& symbol, int x, int y);

}  // namespace testsupport

#endif
