// PNG files read chunk by chunk from their raw bytes, without libpng: the signature, each
// chunk's length, type, data and checksum (verified with zlib's crc32), the image data inflated
// with zlib and its rows unfiltered.
#ifndef TESTSUPPORT_PNG_CHUNKS_H
#define TESTSUPPORT_PNG_CHUNKS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

struct PngChunk {
  std::string type;  // the four type letters
  Bytes data;
  uint32_t storedCrc = 0;
  bool crcValid = false;  // storedCrc is zlib's crc32 over the type and the data
};

struct PngChunks {
  bool signatureValid = false;
  std::vector<PngChunk> chunks;
  // Empty when the bytes are the signature and whole chunks up to and including IEND, with
  // nothing after it; otherwise what is wrong.
  std::string error;

  std::vector<std::string> types() const;
  // The first chunk of this type, or null.
  const PngChunk* find(const std::string& type) const;
};

PngChunks parsePngChunks(const Bytes& file);

uint32_t readBigEndian32(const uint8_t* bytes);

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
  uint8_t compressionMethod = 0;
  uint8_t filterMethod = 0;
  uint8_t interlaceMethod = 0;
};
// The fields of an IHDR chunk; none when its data is not 13 bytes.
std::optional<PngHeader> parseHeader(const PngChunk& ihdr);

struct PngPhysical {
  uint32_t pixelsPerUnitX = 0;
  uint32_t pixelsPerUnitY = 0;
  uint8_t unit = 0;  // 1: metre
};
// The fields of a pHYs chunk; none when its data is not 9 bytes.
std::optional<PngPhysical> parsePhysical(const PngChunk& phys);

// The data of all IDAT chunks, in order, inflated as one zlib stream: for a non-interlaced
// image, height rows of one filter-type byte and the row's bytes. None when the stream is not
// a complete zlib stream or has bytes after its end.
std::optional<Bytes> inflateImageData(const PngChunks& png);

// The rows of a non-interlaced image as the file stores them, every filter undone by this
// reader (not libpng): height rows of the header's row size, bits after a row's last pixel as
// the file holds them. None when the header is missing or malformed, the image is interlaced,
// the data does not inflate to exactly height filtered rows, or a row has an unknown filter.
std::optional<std::vector<Bytes>> storedRows(const PngChunks& png);

}  // namespace testsupport

#endif
