// Static method 0 through the stand-in host: the PNG it writes (pixels decoded, symbol read
// back), its parameters and defaults, standard output, colon-separated paths, the path limits
// under which nothing is created or truncated, and the calls it refuses.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "method_call.h"
#include "png_chunks.h"
#include "png_pixels.h"
#include "qr_readback.h"
#include "qr_symbol.h"

using namespace testsupport;

namespace {

// Each test lays out parameter records in a host::Call and runs the method through callMethod with
// an n of its own choosing. It then checks three things: the returned report, the text in errors,
// and the host calls recorded during that run. Three outcomes are kept apart: true with an image,
// true without one (no symbol, or the writer failed), and false for a refused call or a path that
// must not be used. Image geometry is measured from raw pixels by measure, while readQrCodeFromPng
// supplies the text and level, so the two checks don't depend on each other.
constexpr int kMarginModules = 4;
constexpr int kFinderModules = 7;
const std::string kText = "QR into a file";  // fits a version 1 symbol at every level
// Content of the files made beforehand. It is no PNG, so truncating or overwriting such a file
// shows as a difference.
const Bytes kKeep = {'k', 'e', 'e', 'p'};

// The symbol as the image shows it, measured from its pixels: the top-left finder pattern's
// dark top row is 7 modules wide and starts after the 4-module margin.
struct MeasuredSymbol {
  // All three stay 0 when no finder pattern is found, which then fails the comparisons in the
  // tests.
  int moduleSize = 0;
  int marginModules = 0;
  int modules = 0;
};

// Works in whole modules from two pixel counts. For version 2 at 3 pixels a module the image is 99
// pixels wide: the first dark pixel on the diagonal is at 12 and the dark run is 21 long, so the
// module size is 21 / 7 = 3, the margin 12 / 3 = 4 and the symbol 99 / 3 - 8 = 25 modules. It
// relies on a square image, since only the width bounds the diagonal.
MeasuredSymbol measure(const DecodedPng& image) {
  const Bytes light = luminance(image);
  const auto dark = [&](uint32_t x, uint32_t y) { return light[y * image.width + x] == 0; };
  MeasuredSymbol measured;
  uint32_t first = 0;
  while (first < image.width && !dark(first, first)) ++first;  // down the diagonal
  // The run ends at the light separator beside the finder pattern, so it covers exactly the
  // pattern's 7 modules.
  uint32_t run = 0;
  while (first + run < image.width && dark(first + run, first)) ++run;
  measured.moduleSize = static_cast<int>(run) / kFinderModules;
  // Without a dark run the divisions below would divide by zero.
  if (measured.moduleSize == 0) return measured;
  measured.marginModules = static_cast<int>(first) / measured.moduleSize;
  measured.modules =
      static_cast<int>(image.width) / measured.moduleSize - 2 * measured.marginModules;
  return measured;
}

// Whether the centre pixel of every module is dark exactly where the symbol's module is.
bool pixelsMatch(const DecodedPng& image, const QRcode& symbol, int moduleSize) {
  const Bytes light = luminance(image);
  // Half a module past the margin lands inside the first module: with 3 pixels a module, 4 * 3 + 1
  // = 13 is the middle of pixels 12 to 14. The image must have this margin and module size,
  // because the pixel index is computed from them alone.
  const int offset = kMarginModules * moduleSize + moduleSize / 2;
  for (int y = 0; y < symbol.width; ++y) {
    for (int x = 0; x < symbol.width; ++x) {
      const size_t pixel = static_cast<size_t>(offset + y * moduleSize) * image.width +
                           static_cast<size_t>(offset + x * moduleSize);
      if ((light[pixel] == 0) != moduleIsDark(symbol, x, y)) return false;
    }
  }
  return true;
}

// Gives 0 when the resolution is absent, can't be parsed, differs between the axes or isn't per
// metre (unit 1), so a test comparing with a real value fails in each of these cases. 72 dpi is 72
// / 0.0254 = 2834.6, stored as 2834; 300 dpi gives 11811.
uint32_t pixelsPerMetre(const Bytes& file) {
  const PngChunks png = parsePngChunks(file);
  const PngChunk* phys = png.find("pHYs");
  if (phys == nullptr) return 0;
  const std::optional<PngPhysical> physical = parsePhysical(*phys);
  return physical && physical->unit == 1 && physical->pixelsPerUnitX == physical->pixelsPerUnitY
             ? physical->pixelsPerUnitX
             : 0;
}

class FileMethod : public MethodTest {
 protected:
  // A call of text and path, then parameters 3 to 6 as given (none: a record without a value).
  void addParameters(host::Call& call, const std::string& text, const std::string& path,
                     const std::vector<std::optional<int32_t>>& options = {}) {
    call.param(host::textUtf8(text)).param(host::textUtf8(path));
    // A parameter without a value still takes its place, so later ones keep their numbers: {5,
    // nullopt, 4, 300} puts 4 at parameter 5 and 300 at parameter 6.
    for (const std::optional<int32_t>& option : options) {
      if (option) {
        call.param(host::integer(*option));
      } else {
        call.paramWithoutValue();
      }
    }
  }
};

TEST_F(FileMethod, TwoParametersWriteTheDefaultImage) {
  const std::string path = folder.file("defaults.png");
  host::Call call(host, kFileMethod);
  addParameters(call, kText, path);
  ASSERT_TRUE(callMethod(kFileMethod, call, 2));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(methodArgsOf("valueGetText")[0], (std::vector<std::string>{"32000", "0"}));
  // The method asks the host for its parameters' texts and nothing else.
  for (const std::string& name : methodEventNames()) {
    EXPECT_TRUE(name == "valueTextLength" || name == "valueGetText") << name;
  }

  const std::optional<Bytes> file = readFileBytes(path);
  ASSERT_TRUE(file.has_value());
  const DecodedPng image = decodePng(*file);
  ASSERT_EQ(image.error, "");
  const MeasuredSymbol measured = measure(image);
  EXPECT_EQ(measured.moduleSize, 3);
  EXPECT_EQ(measured.marginModules, kMarginModules);
  EXPECT_EQ(measured.modules, 25);
  EXPECT_EQ(symbolVersion(measured.modules), 2);
  // Comparing module by module is stricter than reading the symbol back: error correction would
  // hide a few wrong modules, and a symbol with another mask would still decode.
  const SymbolPtr expected = encodeSymbol(kText, 2, QR_ECLEVEL_L);
  ASSERT_NE(expected, nullptr);
  EXPECT_TRUE(pixelsMatch(image, *expected, 3));
  EXPECT_EQ(pixelsPerMetre(*file), 2834u);

  const QrReadBack symbol = readQrCodeFromPng(*file);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, kText);
  EXPECT_EQ(symbol.ecLevel, "L");
}

struct OptionsCase {
  const char* name;
  // Passed to the method as it stands, independent of how many records the call holds; the last
  // row gives six records but n = 2.
  int32_t n;
  std::vector<std::optional<int32_t>> options;  // parameters 3 to 6
  // Modules a side, 17 + 4 * version: 21 for version 1, 25 for 2, 37 for 5 and 57 for 10.
  int modules;
  int moduleSize;
  uint32_t pixelsPerMetre;
  const char* level;
  // Expected valueGetLong calls, n - 2 in these rows, since parameters 1 and 2 are texts.
  size_t integersRead;
};

// Out-of-range values don't refuse the call. Version 41 ends as the default version 2 and 601 or
// 49 dpi as 72, while level and module size go to the nearest bound: 7 gives H, -1 gives L, 25
// gives 20 pixels and 0 gives 1.
TEST_F(FileMethod, ParametersThreeToSixReachTheImage) {
  const OptionsCase cases[] = {
      {"all six", 6, {5, 2, 4, 300}, 37, 4, 11811, "Q", 4},
      {"all six out of range", 6, {41, 7, 25, 601}, 25, 20, 2834, "H", 4},
      {"version 0 and the lower bounds", 6, {0, -1, 0, 49}, 21, 1, 2834, "L", 4},
      {"n = 5: parameter 6 is not read", 5, {10, 1, 2}, 57, 2, 2834, "M", 3},
      {"n = 3: only the version", 3, {1}, 21, 3, 2834, "L", 1},
      {"n = 2: none read although given", 2, {5, 2, 4, 300}, 25, 3, 2834, "L", 0},
  };
  for (const OptionsCase& c : cases) {
    // Every case writes the same file, so each call must replace the previous image. Neighbouring
    // rows differ in size, so a stale file would be noticed.
    const std::string path = folder.file("options.png");
    host::Call call(host, kFileMethod);
    addParameters(call, kText, path, c.options);
    ASSERT_TRUE(callMethod(kFileMethod, call, c.n)) << c.name;
    EXPECT_EQ(methodArgsOf("valueGetLong").size(), c.integersRead) << c.name;
    const std::optional<Bytes> file = readFileBytes(path);
    ASSERT_TRUE(file.has_value()) << c.name;
    const MeasuredSymbol measured = measure(decodePng(*file));
    EXPECT_EQ(measured.modules, c.modules) << c.name;
    EXPECT_EQ(measured.moduleSize, c.moduleSize) << c.name;
    EXPECT_EQ(pixelsPerMetre(*file), c.pixelsPerMetre) << c.name;
    if (c.moduleSize >= 2) {  // a decoder needs a few pixels a module
      const QrReadBack symbol = readQrCodeFromPng(*file);
      ASSERT_TRUE(symbol.found) << c.name << ": " << symbol.error;
      EXPECT_EQ(symbol.bytes, kText) << c.name;
      EXPECT_EQ(symbol.ecLevel, c.level) << c.name;
    }
  }
}

TEST_F(FileMethod, AnOptionWithoutAValueReadsAsMissing) {
  // Parameter 4 has no value, so n = 5 although six records are there: parameter 4 reads as
  // missing (level 0), parameter 5 is read, parameter 6 is not.
  const std::string path = folder.file("gap.png");
  host::Call call(host, kFileMethod);
  addParameters(call, kText, path, {5, std::nullopt, 4, 300});
  ASSERT_TRUE(callMethod(kFileMethod, call, 5));
  // The two reads are parameters 3 and 5. Had parameter 6 been read as well, its 300 dpi would
  // make the resolution below 11811.
  EXPECT_EQ(methodArgsOf("valueGetLong").size(), 2u);
  const std::optional<Bytes> file = readFileBytes(path);
  ASSERT_TRUE(file.has_value());
  const MeasuredSymbol measured = measure(decodePng(*file));
  EXPECT_EQ(measured.modules, 37);
  EXPECT_EQ(measured.moduleSize, 4);
  EXPECT_EQ(pixelsPerMetre(*file), 2834u);
  EXPECT_EQ(readQrCodeFromPng(*file).ecLevel, "L");
}

TEST_F(FileMethod, DashWritesThePngToStandardOutput) {
  host::Call call(host, kFileMethod);
  addParameters(call, kText, "-");
  bool report = false;
  // The captured output is the return value here, so the method's report has to leave the lambda
  // through a variable.
  const std::string out = captureStream(stdout, [&] { report = callMethod(kFileMethod, call, 2); });
  EXPECT_TRUE(report);
  EXPECT_EQ(errors, "");
  // The dash must not be taken as a relative file name in the working directory.
  EXPECT_FALSE(fileExists("-"));
  const Bytes png(out.begin(), out.end());
  EXPECT_EQ(parsePngChunks(png).error, "");
  const QrReadBack symbol = readQrCodeFromPng(png);
  ASSERT_TRUE(symbol.found) << symbol.error;
  EXPECT_EQ(symbol.bytes, kText);
}

TEST_F(FileMethod, AColonPathIsConvertedByTheHostARelativeOneIsUsedAsItIs) {
  host.settings().volumes[U"QR Disk"] = folder.path();
  ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
  host::Call colon(host, kFileMethod);
  addParameters(colon, kText, "QR Disk:sub:colon.png");
  ASSERT_TRUE(callMethod(kFileMethod, colon, 2));
  EXPECT_EQ(methodArgsOf("pathToPosix"),
            std::vector<std::vector<std::string>>{{"QR Disk:sub:colon.png"}});
  const std::optional<Bytes> converted = readFileBytes(folder.file("sub/colon.png"));
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(readQrCodeFromPng(*converted).bytes, kText);

  const ScopedWorkingDirectory inFolder(folder.path());
  host::Call relative(host, kFileMethod);
  addParameters(relative, kText, "sub/relative.png");
  ASSERT_TRUE(callMethod(kFileMethod, relative, 2));
  // Empty although the first call did convert a path: the recorded events are those of the latest
  // callMethod.
  EXPECT_TRUE(methodArgsOf("pathToPosix").empty());
  // Same text and same defaults must give the same bytes, so nothing in the file may depend on its
  // path or on when it was written.
  EXPECT_EQ(readFileBytes(folder.file("sub/relative.png")), converted);
}

// ---- path limits -------------------------------------------------------------------------------

struct LimitCase {
  std::string name;
  std::string path;    // parameter 2, as the caller passes it
  // When the path is not used, this file must not exist after the call.
  std::string target;  // where the PNG goes when the path is used
  // Also the report expected from the method: a path that is not used makes it return false.
  bool used;
  std::vector<std::string> others;  // files made beforehand that must keep their content
};

TEST_F(FileMethod, APathThatWouldBeShortenedIsNotUsed) {
  const std::string& base = folder.path();
  std::vector<LimitCase> cases;
  const std::string chars255 = pathOfLength(base + "/c255", 255, 255);
  cases.push_back({"255 characters", chars255, chars255, true, {}});
  const std::string chars256 = pathOfLength(base + "/c256", 256, 256);
  // The first 255 characters name the file that a cut path would reach; it exists beforehand, so
  // writing to it would be seen.
  cases.push_back({"256 characters", chars256, chars256, false, {chars256.substr(0, 255)}});
  // 250 characters stay below the character limit, so in this case and the next only the byte
  // count decides.
  const std::string bytes511 = pathOfLength(base + "/b511", 250, 511);
  cases.push_back({"511 bytes", bytes511, bytes511, true, {}});
  const std::string bytes512 = pathOfLength(base + "/b512", 250, 512);
  cases.push_back({"512 bytes", bytes512, bytes512, false, {bytes512.substr(0, 510)}});
  const std::string zero = base + "/zero.png";
  // Ending the path at the zero would reach zero.png, which is made beforehand, and dropping the
  // zero would reach zero.png.txt, which must not appear. The zero is added as a one-character
  // string because a "\0" literal would append nothing.
  cases.push_back({"a zero character inside",
                   zero + std::string(1, '\0') + ".txt",
                   zero + ".txt",
                   false,
                   {zero}});

  // Colon paths: a volume mapped to a folder, and the names after it.
  const auto addColonCase = [&](const std::string& name, const std::string& volume,
                                const std::string& volumeFolder, size_t chars, size_t bytes,
                                bool used, std::vector<size_t> keptBytes) {
    // Widens the name byte by byte, which is right only for ASCII volume names.
    host.settings().volumes[std::u32string(volume.begin(), volume.end())] = volumeFolder;
    const std::string posix = pathOfLength(volumeFolder, chars, bytes);
    // Swaps the folder for the volume name and then slashes for colons, so that converting the
    // result gives posix again: FOLDER/v510/a/b becomes V510:a:b.
    std::string hostForm = volume + posix.substr(volumeFolder.size());
    for (char& c : hostForm) c = c == '/' ? ':' : c;
    std::vector<std::string> others;
    for (size_t kept : keptBytes) others.push_back(posix.substr(0, kept));
    cases.push_back({name, hostForm, posix, used, others});
  };
  // A converted path has a limit of 510 bytes, one less than the 511 accepted above for a path
  // used as it is.
  addColonCase("converted to 510 bytes", "V510", base + "/v510", 200, 510, true, {});
  addColonCase("converted to 511 bytes", "V511", base + "/v511", 200, 511, false, {510});
  // The answer string holds 255 characters: a longer POSIX form would come back cut at 255 and
  // is not used, while one of exactly 255 characters is whole.
  const std::string deep = base + "/" + std::string(100, 'd');
  makeFolder(deep);
  // The path as passed is short: "Deep" replaces a folder of base length + 101 characters, leaving
  // 320 - 101 + 4 = 223 minus the base length. Only the length of the converted form can cause the
  // refusal.
  addColonCase("converted to more than 255 characters", "Deep", deep, 320, 320, false, {255});
  addColonCase("converted to exactly 255 characters", "Deep255", deep + "/255", 255, 255, true,
               {});
  addColonCase("converted to 254 characters", "Deep254", deep + "/254", 254, 254, true, {});

  for (LimitCase& c : cases) {
    for (const std::string& other : c.others) ASSERT_TRUE(writeFileBytes(other, kKeep)) << other;
    host::Call call(host, kFileMethod);
    // All four options are given and n is 6, so the check below that no integer was read shows
    // that the path is judged before the options.
    addParameters(call, kText, c.path, {2, 0, 3, 72});
    EXPECT_EQ(callMethod(kFileMethod, call, 6), c.used) << c.name;
    // A path that is not used is refused silently, with the report as the only sign.
    EXPECT_EQ(errors, "") << c.name;
    if (c.used) {
      const std::optional<Bytes> file = readFileBytes(c.target);
      ASSERT_TRUE(file.has_value()) << c.name;
      EXPECT_EQ(readQrCodeFromPng(*file).bytes, kText) << c.name;
    } else {
      EXPECT_FALSE(fileExists(c.target)) << c.name;
      EXPECT_TRUE(methodArgsOf("valueGetLong").empty()) << c.name;
    }
    for (const std::string& other : c.others) {
      EXPECT_EQ(readFileBytes(other), kKeep) << c.name << ": " << other;
    }
  }
}

// ---- no symbol, writer failure -----------------------------------------------------------------

TEST_F(FileMethod, NoSymbolLeavesThePathAloneAndReportsTrue) {
  const std::string tooLong(2954, 'x');  // one byte more than version 40 holds at level L
  for (const std::string& text : {std::string(), tooLong}) {
    // Without a file beforehand the test shows that none is created, with one that it isn't
    // truncated. Both hold only if the symbol is made before the file is opened.
    for (const bool fileBefore : {false, true}) {
      const std::string path = folder.file("none.png");
      if (fileBefore) {
        ASSERT_TRUE(writeFileBytes(path, kKeep));
      }
      host::Call call(host, kFileMethod);
      addParameters(call, text, path);
      EXPECT_TRUE(callMethod(kFileMethod, call, 2)) << text.size();
      EXPECT_EQ(errors, "");
      if (fileBefore) {
        EXPECT_EQ(readFileBytes(path), kKeep) << text.size();
        // The next text starts with the pass that expects no file, so this one has to go first.
        ASSERT_EQ(std::remove(path.c_str()), 0);
      } else {
        EXPECT_FALSE(fileExists(path)) << text.size();
      }
    }
  }
}

// A failed write still counts as a carried-out call: the report is true and only the error text
// tells of the failure, unlike a refused call, which reports false without a message.
TEST_F(FileMethod, AFolderThatDoesNotExistGivesTheWritersMessageAndTrue) {
  const std::string path = folder.file("missing/out.png");
  host::Call call(host, kFileMethod);
  addParameters(call, kText, path);
  EXPECT_TRUE(callMethod(kFileMethod, call, 2));
  EXPECT_EQ(errors, "Failed to create file: " + path + "\n" + std::strerror(ENOENT) + "\n");
  EXPECT_FALSE(fileExists(path));
}

// ---- refused calls -----------------------------------------------------------------------------

struct RefusedCase {
  const char* name;
  int32_t n;
  // No value and an empty text are different cases: an empty path is read before the call is
  // refused, a missing one is not.
  std::vector<std::optional<std::string>> texts;  // parameters from 1; none: without a value
  size_t textsRead;  // valueGetText calls: one for the text, one for a path with a value
};

// The extra "3" in the rows with a gap keeps two values in the call, in line with n = 2, so the
// refusal comes from the missing parameter and not from the count.
TEST_F(FileMethod, RefusedCallsReportFalseAndWriteNothing) {
  const std::string path = folder.file("refused.png");
  const RefusedCase cases[] = {
      {"n = 1", 1, {kText, path}, 0},
      {"n = 0", 0, {kText, path}, 0},
      {"n = -1", -1, {kText, path}, 0},
      {"parameter 1 without a value", 2, {std::nullopt, path, std::string("3")}, 0},
      {"no parameter 2", 2, {kText}, 1},
      {"parameter 2 without a value", 2, {kText, std::nullopt, std::string("3")}, 1},
      {"parameter 2 empty", 2, {kText, std::string(), std::string("3")}, 2},
  };
  for (const RefusedCase& c : cases) {
    host::Call call(host, kFileMethod);
    for (const std::optional<std::string>& text : c.texts) {
      if (text) {
        call.param(host::textUtf8(*text));
      } else {
        call.paramWithoutValue();
      }
    }
    EXPECT_FALSE(callMethod(kFileMethod, call, c.n)) << c.name;
    EXPECT_EQ(errors, "") << c.name;
    EXPECT_FALSE(fileExists(path)) << c.name;
    EXPECT_EQ(methodArgsOf("valueGetText").size(), c.textsRead) << c.name;
    EXPECT_TRUE(methodArgsOf("valueGetLong").empty()) << c.name;
    if (c.textsRead == 0) {
      // With n below 2 or no value in parameter 1, the method must give up before it asks the host
      // for anything.
      EXPECT_TRUE(methodEvents.empty()) << c.name;
    }
  }
}

}  // namespace
