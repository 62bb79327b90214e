// complib's file operations and path conversion, carried out by the host on real files.
#include <filesystem>
#include <string>
#include <vector>

#include "bound_host.h"
#include "temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// Runs complib's file calls and its path conversion against a host that works on real files in a
// temporary folder. The fixture maps the volume Scratch to that folder, so that one file can be
// reached by its plain path or by a colon-separated one. Each test checks the answers and, for
// most calls, the arguments that the host's event log holds. A fault set in host.faults() stays in
// force until the test clears it, so the order of the steps matters. A test that opens a file also
// closes it and destroys its handle.
str255 hostPath(const std::string& utf8) {
  str255 s;
  s.setUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
  return s;
}

// Byte i is (i * 7 + 3) modulo 256. As 7 is odd, the values repeat only after 256 bytes, so a read
// at a slightly wrong offset gives other bytes: offset 100 must start with 703 - 512 = 191.
std::string pattern(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += static_cast<char>(i * 7 + 3);
  return bytes;
}

class HostFiles : public BoundHostTest {
 protected:
  HostFiles() { host.settings().volumes[U"Scratch"] = folder.path(); }

  // The order of these members matters: file is initialised by writing contents into folder, so
  // both must be declared before it.
  testsupport::TempDir folder;
  const std::string contents = pattern(1000);
  const std::string file = folder.write("sub dir/data.bin", contents);
};

TEST_F(HostFiles, ReadsARealFileNamedInEitherForm) {
  for (const std::string& name : {file, std::string("Scratch:sub dir:data.bin")}) {
    // The lists compared at the end of the pass hold the events of one name only.
    host.clearEvents();
    qfile* f = FILEcreateInst();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FILEopen(f, hostPath(name), 1, 1), 0) << name;
#if COMPLIB_GEN10
    EXPECT_EQ(FILEgetLength(f, true), 1000);
    const char* lengthFlag = "1";
#else
    EXPECT_EQ(FILEgetLength(f), 1000);
    const char* lengthFlag = "0";
#endif
    std::string bytes(50, '\0');
    EXPECT_EQ(FILEread(f, bytes.data(), 100, 50), 0);
    EXPECT_EQ(bytes, contents.substr(100, 50));
    EXPECT_NE(FILEread(f, bytes.data(), 990, 11), 0);  // one byte short
    FILEclose(f);
    FILEdestroyInst(f);
    EXPECT_EQ(host.liveFiles(), 0);
    // The log shows the name as the test gave it: a colon path reaches the host unconverted.
    EXPECT_EQ(argsOf("fileOpen"), (std::vector<Strings>{{name, "1", "1"}}));
    EXPECT_EQ(argsOf("fileLength"), (std::vector<Strings>{{lengthFlag}}));
    // The refused read is logged as well: 990 + 11 = 1001 passes the end by one, and it is the
    // host that is asked.
    EXPECT_EQ(argsOf("fileRead"), (std::vector<Strings>{{"100", "50"}, {"990", "11"}}));
  }
}

// A file of more than 4 GiB (sparse, so it takes no room): generation 10 sees its whole length and
// reads beyond 4 GiB; the earlier generation, whose length has 32 bits, answers it as no length
// (-1), never as its low 32 bits.
TEST_F(HostFiles, OnlyGeneration10SeesLengthsBeyond32Bits) {
  // The shift is done on a 64-bit value, because shifting a 32-bit int by 32 is undefined.
  const int64_t fourGiB = int64_t{1} << 32;
  // The low 32 bits of this length are 10, so a length that was merely cut would show up as 10.
  std::filesystem::resize_file(file, fourGiB + 10);
  qfile* f = FILEcreateInst();
  ASSERT_EQ(FILEopen(f, hostPath(file), 1, 1), 0);
#if COMPLIB_GEN10
  EXPECT_EQ(FILEgetLength(f, false), fourGiB + 10);
  // Filled with 'x' so that the zeros expected below, which the lengthened part of the file reads
  // as, can only come from the read.
  std::string tail(10, 'x');
  EXPECT_EQ(FILEread(f, tail.data(), fourGiB, 10), 0);
  EXPECT_EQ(tail, std::string(10, '\0'));
  EXPECT_EQ(argsOf("fileRead"), (std::vector<Strings>{{std::to_string(fourGiB), "10"}}));
#else
  EXPECT_EQ(FILEgetLength(f), -1);
#endif
  FILEclose(f);
  FILEdestroyInst(f);
}

TEST_F(HostFiles, FaultsAndMissingFilesFail) {
  qfile* f = FILEcreateInst();
  EXPECT_NE(FILEopen(f, hostPath(folder.path() + "/missing"), 1, 1), 0);
  host.faults().openFails = true;
  EXPECT_NE(FILEopen(f, hostPath(file), 1, 1), 0);
  host.faults().openFails = false;
  // Here the host opens the file and yet answers failure, so a failing answer does not prove that
  // nothing was opened.
  host.faults().openAnswersFailure = true;
  EXPECT_NE(FILEopen(f, hostPath(file), 1, 1), 0);
  char first = 0;
  EXPECT_EQ(FILEread(f, &first, 0, 1), 0);  // the file is open all the same
  EXPECT_EQ(first, contents[0]);
  host.faults().openAnswersFailure = false;
  // The handle still has its file open from the step before. Opening again must succeed, and the
  // count of 0 at the end covers both opens.
  ASSERT_EQ(FILEopen(f, hostPath(file), 1, 1), 0);
  host.faults().readFails = true;
  char byte = 0;
  EXPECT_NE(FILEread(f, &byte, 0, 1), 0);
  // A failed read leaves the file open, so the same read succeeds once the fault is gone.
  host.faults().readFails = false;
  EXPECT_EQ(FILEread(f, &byte, 0, 1), 0);
  EXPECT_EQ(byte, contents[0]);
  FILEclose(f);
  FILEdestroyInst(f);
  EXPECT_EQ(host.liveFiles(), 0);
}

TEST_F(HostFiles, DeleteRemovesTheFileUnlessTheHostFails) {
  host.faults().deleteFails = true;
  EXPECT_NE(FILEdelete(hostPath("Scratch:sub dir:data.bin")), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  host.faults().deleteFails = false;
  EXPECT_EQ(FILEdelete(hostPath("Scratch:sub dir:data.bin")), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NE(FILEdelete(hostPath(file)), 0);
  // Failed deletions are logged too, which makes three entries for one file removed.
  EXPECT_EQ(argsOf("fileDelete"),
            (std::vector<Strings>{{"Scratch:sub dir:data.bin"}, {"Scratch:sub dir:data.bin"},
                                  {file}}));
}

TEST_F(HostFiles, PathConversionAnswersTheHostsPosixForm) {
  str255 answer;
  // The volume name gives way to the root, colons become slashes, and a slash inside a name
  // becomes a colon: "a/b" turns into "a:b".
  EXPECT_EQ(ECOconvertHFSToPosix(hostPath("Macintosh HD:Users:a/b:f.png"), answer), HOST_OK);
  EXPECT_EQ(std::u32string(answer.cString(), answer.cString() + answer.length()),
            U"/Users/a:b/f.png");
  EXPECT_EQ(argsOf("pathToPosix"), (std::vector<Strings>{{"Macintosh HD:Users:a/b:f.png"}}));

  // An empty answer counts as a failure, and it must also clear the text that the conversion above
  // left in answer.
  host.faults().conversionEmpty = true;
  EXPECT_NE(ECOconvertHFSToPosix(hostPath("Scratch:x"), answer), HOST_OK);
  EXPECT_EQ(answer.length(), 0);

  host.faults().conversionEmpty = false;
  host.faults().conversionOverlong = true;
  EXPECT_EQ(ECOconvertHFSToPosix(hostPath("Scratch:x"), answer), HOST_OK);
  ASSERT_EQ(answer.length(), 255);
  EXPECT_EQ(answer.cString()[0], 0x800u);
  // The string is filled with U+0800, the first character that takes three bytes in UTF-8: 255 * 3
  // = 765.
  EXPECT_EQ(CHRconvToBytes(answer.cString(), answer.length()).len(), 765);
}

// The host's answer string holds 255 characters: a POSIX form that fits is answered whole, a
// longer one is cut and told by kConversionCut, whatever the host answered.
TEST_F(HostFiles, PathConversionTellsAPosixFormThatDoesNotFit) {
  // The slash and 252 letters make 253 characters, so with "/x" the result has exactly 255 and
  // just fits.
  const std::string folder253 = "/" + std::string(252, 'f');
  host.settings().volumes[U"Fits"] = folder253;
  host.settings().volumes[U"Longer"] = folder253 + "g";
  str255 answer;
  const auto answerUtf8 = [&answer] {
    const CHRconvToBytes bytes(answer.cString(), answer.length());
    return std::string(bytes.dataPtr(), static_cast<size_t>(bytes.len()));
  };
  EXPECT_EQ(ECOconvertHFSToPosix(hostPath("Fits:x"), answer), HOST_OK);
  EXPECT_EQ(answerUtf8(), folder253 + "/x");

  // This folder has 254 characters and the whole form 256. The cut drops the last one, "x", and
  // leaves the slash at the end.
  EXPECT_EQ(ECOconvertHFSToPosix(hostPath("Longer:x"), answer), kConversionCut);
  EXPECT_EQ(answerUtf8(), folder253 + "g/");
}

}  // namespace
