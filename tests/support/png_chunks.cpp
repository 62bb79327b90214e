/*
 * Splits a PNG held in memory into chunks, then rebuilds the pixel rows from them. parsePngChunks
 * comes first and its result feeds the rest: storedRows finds and decodes IHDR to learn the row
 * size, has inflateImageData join and inflate the IDAT chunks, then undoes each row's filter using
 * the row above. Malformed input is reported through the error text or an empty optional, not by
 * an exception. A wrong checksum is only recorded in its chunk, so later steps still use that
 * chunk's data.
 */
#include "png_chunks.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kLengthBytes = 4;
constexpr size_t kTypeBytes = 4;
constexpr size_t kCrcBytes = 4;
constexpr size_t kHeaderDataBytes = 13;
constexpr size_t kPhysicalDataBytes = 9;
constexpr int kBitsPerByte = 8;

// The values are the filter-type bytes that stand in front of each row in the inflated data, so
// they must keep these numbers.
enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Samples a pixel of each PNG colour type has: grey, -, RGB, palette, grey+alpha, -, RGBA.
int samplesPerPixel(uint8_t colourType) {
  // The result 0 marks a colour type that PNG does not define; storedRows gives up on it before
  // computing a row size.
  switch (colourType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// Picks whichever neighbour is nearest to left + above - upperLeft. With left 50, above 60 and
// upperLeft 40 the estimate is 70, the distances are 20, 10 and 30, and the result is 60. The
// estimate can fall outside 0 to 255, so it has to stay an int.
uint8_t paethPredictor(int left, int above, int upperLeft) {
  const int estimate = left + above - upperLeft;
  const int toLeft = abs(estimate - left);
  const int toAbove = abs(estimate - above);
  const int toUpperLeft = abs(estimate - upperLeft);
  // Ties go to left, then above, then upperLeft. The PNG format fixes this order, and another one
  // would decode some rows wrongly.
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<uint8_t>(left);
  if (toAbove <= toUpperLeft) return static_cast<uint8_t>(above);
  return static_cast<uint8_t>(upperLeft);
}

}  // namespace

uint32_t readBigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

std::vector<std::string> PngChunks::types() const {
  std::vector<std::string> result;
  for (const PngChunk& chunk : chunks) result.push_back(chunk.type);
  return result;
}

// The pointer leads into the chunks vector, so it holds only while this object lives and its
// chunks are not changed.
const PngChunk* PngChunks::find(const std::string& type) const {
  for (const PngChunk& chunk : chunks) {
    if (chunk.type == type) return &chunk;
  }
  return nullptr;
}

// Chunks read before a failure stay in the result beside the error text, so a caller has to look
// at error to know whether the list is whole.
PngChunks parsePngChunks(const Bytes& file) {
  PngChunks png;
  png.signatureValid =
      file.size() >= sizeof kSignature && memcmp(file.data(), kSignature, sizeof kSignature) == 0;
  if (!png.signatureValid) {
    png.error = "no PNG signature";
    return png;
  }

  size_t at = sizeof kSignature;
  while (png.chunks.empty() || png.chunks.back().type != "IEND") {
    // The subtraction cannot wrap below zero, because at only moves past bytes already checked to
    // be present.
    if (file.size() - at < kLengthBytes + kTypeBytes) {
      png.error = "file ends inside a chunk header at byte " + std::to_string(at);
      return png;
    }
    const uint32_t length = readBigEndian32(&file[at]);
    const uint8_t* typeBytes = &file[at + kLengthBytes];
    // The length comes from the file and is checked before any data is touched. Widening it to
    // size_t keeps the sum from wrapping at 32 bits where size_t is wider.
    if (file.size() - at - kLengthBytes - kTypeBytes < size_t{length} + kCrcBytes) {
      png.error = "file ends inside a chunk at byte " + std::to_string(at);
      return png;
    }
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(typeBytes), kTypeBytes);
    const uint8_t* data = typeBytes + kTypeBytes;
    chunk.data.assign(data, data + length);
    chunk.storedCrc = readBigEndian32(data + length);
    // The checksum runs over the type and the data but not the length field, and relies on the two
    // lying next to each other in the file.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), typeBytes, kTypeBytes + length);
    chunk.crcValid = crc == chunk.storedCrc;
    png.chunks.push_back(std::move(chunk));
    // An IHDR with 13 data bytes takes 4 + 4 + 13 + 4 = 25 bytes, which moves at from 8 to 33.
    at += kLengthBytes + kTypeBytes + length + kCrcBytes;
  }
  if (at != file.size()) {
    png.error = std::to_string(file.size() - at) + " bytes after IEND";
  }
  return png;
}

std::optional<PngHeader> parseHeader(const PngChunk& ihdr) {
  if (ihdr.data.size() != kHeaderDataBytes) return std::nullopt;
  const uint8_t* d = ihdr.data.data();
  return PngHeader{readBigEndian32(d), readBigEndian32(d + 4), d[8], d[9], d[10], d[11], d[12]};
}

std::optional<PngPhysical> parsePhysical(const PngChunk& phys) {
  if (phys.data.size() != kPhysicalDataBytes) return std::nullopt;
  const uint8_t* d = phys.data.data();
  return PngPhysical{readBigEndian32(d), readBigEndian32(d + 4), d[8]};
}

std::optional<Bytes> inflateImageData(const PngChunks& png) {
  Bytes compressed;
  for (const PngChunk& chunk : png.chunks) {
    if (chunk.type == "IDAT")
      compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  }

  // Zeroed fields make zlib use its default allocator.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  Bytes result;
  uint8_t buffer[16384];
  int status = Z_OK;
  // Input that stops early ends the loop too: once inflate can make no progress it returns
  // Z_BUF_ERROR, not Z_OK.
  while (status == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    result.insert(result.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  // Input left over after the end of the stream counts as a failure, even though everything before
  // it inflated.
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return result;
}

std::optional<std::vector<Bytes>> storedRows(const PngChunks& png) {
  const PngChunk* ihdr = png.find("IHDR");
  if (ihdr == nullptr) return std::nullopt;
  const std::optional<PngHeader> header = parseHeader(*ihdr);
  if (!header || header->interlaceMethod != 0) return std::nullopt;
  const int samples = samplesPerPixel(header->colourType);
  if (samples == 0) return std::nullopt;
  const size_t bitsPerPixel = size_t{header->bitDepth} * samples;
  // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes.
  const size_t rowBytes = (header->width * bitsPerPixel + kBitsPerByte - 1) / kBitsPerByte;
  // The filters work on bytes: the byte "to the left" is one whole pixel back, or one byte
  // for pixels smaller than a byte.
  const size_t step = bitsPerPixel < kBitsPerByte ? 1 : bitsPerPixel / kBitsPerByte;

  const std::optional<Bytes> data = inflateImageData(png);
  // The exact size check is what lets the loop below advance through the data without further
  // bounds checks.
  if (!data || data->size() != header->height * (1 + rowBytes)) return std::nullopt;

  std::vector<Bytes> rows;
  // The first row has no row above it, and the filters treat that missing row as zeros.
  Bytes above(rowBytes, 0);
  const uint8_t* in = data->data();
  for (uint32_t y = 0; y < header->height; ++y) {
    const uint8_t filter = *in++;
    Bytes row(in, in + rowBytes);
    in += rowBytes;
    for (size_t i = 0; i < rowBytes; ++i) {
      // The row is unfiltered in place from left to right, so row[i - step] already holds its
      // final value, as the filters require. Bytes before the first pixel count as 0.
      const int left = i >= step ? row[i - step] : 0;
      const int upperLeft = i >= step ? above[i - step] : 0;
      switch (filter) {
        case kNone:
          break;
        case kSub:
          row[i] = static_cast<uint8_t>(row[i] + left);
          break;
        case kUp:
          row[i] = static_cast<uint8_t>(row[i] + above[i]);
          break;
        case kAverage:
          // The sum is taken as an int before halving, so 200 and 100 average to 150. Only the
          // final addition wraps modulo 256.
          row[i] = static_cast<uint8_t>(row[i] + (left + above[i]) / 2);
          break;
        case kPaeth:
          row[i] = static_cast<uint8_t>(row[i] + paethPredictor(left, above[i], upperLeft));
          break;
        default:
          return std::nullopt;
      }
    }
    // Copied before the move below empties row; the next row's filter needs these unfiltered
    // bytes.
    above = row;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace testsupport
