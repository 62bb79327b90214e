// The shared suite: a built bundle loaded as the host loads it answers the host's messages, and
// both static methods turn a text into a QR Code PNG that a real decoder reads back to the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bundle_under_test.h"
#include "component_messages.h"
#include "host.h"
#include "qr_image.h"
#include "temp_dir.h"
#include "temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::QrImage;

// The texts of the bundle's string resources.
constexpr const char32_t* kLibraryName = U"QRCode";
constexpr const char32_t* kMethodNames[] = {U"$encodeToFile", U"$encodeToField"};

constexpr int32_t kFileMethod = 0;
constexpr int32_t kFieldMethod = 1;

// A Host whose current library lives in a temporary folder, where static method 1 puts its
// temporary file and the tests their output.
class BundleHost : public testing::Test {
 protected:
  BundleHost() { host.settings().libraryPath = host::textUtf8(work.path() + "/library.lbs").text; }

  // Calls static method 1 and answers the bytes it stored in parameter 2, none when it stored
  // none. The memory deletion message ends the call.
  std::optional<Bytes> encodeToValue(const host::LoadedBundle& bundle, const std::string& text,
                                     const std::vector<int32_t>& numbers) {
    host::Call call(host, kFieldMethod);
    call.param(host::textUtf8(text)).param(host::empty());
    for (const int32_t n : numbers) call.param(host::integer(n));
    EXPECT_EQ(bundle.send(message::kStaticMethodCall, call.info()), 1);
    const host::Value& target = call.paramValue(2);
    std::optional<Bytes> stored;
    if (target.kind == host::ValueKind::Binary && target.fieldType == 28 &&
        target.subtype == 255 && call.record(2)->changed) {
      stored = target.bytes;
    }
    EXPECT_EQ(call.addedRecords().size(), 1u);
    EXPECT_EQ(bundle.send(message::kMemoryDeletion, call.info()), 1);
    EXPECT_EQ(host.liveBundleValues(), 0);
    EXPECT_FALSE(testsupport::fileExists(work.path() + "/tempQRimage.png"));
    return stored;
  }

  host::Host host;
  testsupport::TempDir work;
};

class Bundle : public BundleHost {
 protected:
  host::LoadedBundle bundle{bundleFolder()};
};

TEST_F(Bundle, LibraryInfoNamesTheLibrary) {
  host::Call call(host, 0);
  EXPECT_EQ(bundle.send(message::kLibraryInfo, call.info()), 0);
  ASSERT_EQ(call.addedRecords().size(), 1u);
  EXPECT_EQ(host.valueOf(call.addedRecords()[0]->value).text, kLibraryName);
  EXPECT_EQ(bundle.send(message::kMemoryDeletion, call.info()), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

TEST_F(Bundle, MethodTableHoldsBothMethods) {
  host::Call call(host, 0);
  EXPECT_EQ(bundle.send(message::kMethodTable, call.info()), 1);
  ASSERT_EQ(call.addedRecords().size(), 1u);
  const std::vector<host::ListRow>& rows = host.valueOf(call.addedRecords()[0]->value).rows;
  ASSERT_EQ(rows.size(), 2u);
  for (int32_t id = 0; id < 2; ++id) {
    const host::ListRow& row = rows[id];
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.name, kMethodNames[id]);
    EXPECT_EQ((std::vector<int32_t>{row.returnType, row.paramCount, row.flags,
                                    row.extendedFlags}),
              (std::vector<int32_t>{0, 0, 0, 0}))
        << id;
  }
  EXPECT_EQ(bundle.send(message::kMemoryDeletion, call.info()), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

TEST_F(Bundle, ConnectAndDisconnect) {
  host::Call call(host, 0);
  EXPECT_EQ(bundle.send(message::kConnect, call.info()), message::kConnectFlags);
  EXPECT_EQ(bundle.send(message::k310000, call.info()), 1);
  EXPECT_EQ(bundle.send(message::kDisconnect, call.info()), 1);
  EXPECT_TRUE(call.addedRecords().empty());
  EXPECT_EQ(host.liveBundleValues(), 0);
  EXPECT_EQ(host.countEvents("defaultWindowProc"), 0u);
}

struct EndToEnd {
  std::string text;
  std::vector<int32_t> numbers;  // version, level, module size, dpi, as far as given
  uint32_t side;
  uint32_t pixelsPerMetre;
  const char* level;
};

class BothMethods : public Bundle, public testing::WithParamInterface<EndToEnd> {};

// Method 0 writes the file; method 1, with the same parameters, stores exactly the same bytes.
TEST_P(BothMethods, EncodeTheExactBytesAndAgree) {
  const EndToEnd& c = GetParam();
  const std::string out = work.path() + "/out.png";
  {
    host::Call call(host, kFileMethod);
    call.param(host::textUtf8(c.text)).param(host::textUtf8(out));
    for (const int32_t n : c.numbers) call.param(host::integer(n));
    EXPECT_EQ(bundle.send(message::kStaticMethodCall, call.info()), 1);
    EXPECT_EQ(call.addedRecords().size(), 1u);
    EXPECT_EQ(bundle.send(message::kMemoryDeletion, call.info()), 1);
    EXPECT_EQ(host.liveBundleValues(), 0);
  }
  const std::optional<Bytes> file = testsupport::readFileBytes(out);
  ASSERT_TRUE(file.has_value());
  const QrImage image = testsupport::inspectQrImage(*file);
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.width, c.side);
  EXPECT_EQ(image.height, c.side);
  EXPECT_EQ(image.pixelsPerMetre, c.pixelsPerMetre);
  ASSERT_TRUE(image.symbol.found) << image.symbol.error;
  EXPECT_EQ(image.symbol.bytes, c.text);
  EXPECT_EQ(image.symbol.ecLevel, c.level);

  const std::optional<Bytes> stored = encodeToValue(bundle, c.text, c.numbers);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, *file);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BothMethods,
    testing::Values(EndToEnd{"Hello, bundle!", {}, 99, 2834, "L"},
                    EndToEnd{"Grüße – 日本語 🎉 𝄞", {4, 2, 5, 150}, 205, 5905, "Q"},
                    EndToEnd{"0123456789ABCDEF", {10, 1, 2, 600}, 130, 23622, "M"}));

// The generations differ at the host's file services: generation 10 asks for the file's length
// with the flag 1, the earlier generation has no flag and passes 0. A bundle linked against the
// other generation's complib fails here.
TEST_F(Bundle, TheLengthRequestIsThatOfTheBundlesGeneration) {
  host.clearEvents();
  ASSERT_TRUE(encodeToValue(bundle, "generation", {}).has_value());
  const std::string flag = bundleIsGeneration10() ? "1" : "0";
  std::vector<std::vector<std::string>> requests;
  for (const host::Event& event : host.eventsNamed("fileLength")) requests.push_back(event.args);
  EXPECT_EQ(requests, std::vector<std::vector<std::string>>{{flag}});
}

class Initialiser : public BundleHost,
                    public testing::WithParamInterface<host::LoadedBundle::Initialiser> {};

// Either initialiser readies complib: the library's name is read from the bundle's resources and
// static method 1 works.
TEST_P(Initialiser, EitherInitialiserMakesTheBundleWork) {
  const host::LoadedBundle bundle(bundleFolder(), GetParam());
  host::Call call(host, 0);
  EXPECT_EQ(bundle.send(message::kLibraryInfo, call.info()), 0);
  ASSERT_EQ(call.addedRecords().size(), 1u);
  EXPECT_EQ(host.valueOf(call.addedRecords()[0]->value).text, kLibraryName);
  EXPECT_EQ(bundle.send(message::kMemoryDeletion, call.info()), 1);

  const std::optional<Bytes> stored = encodeToValue(bundle, "initialised", {});
  ASSERT_TRUE(stored.has_value());
  const QrImage image = testsupport::inspectQrImage(*stored);
  ASSERT_TRUE(image.symbol.found) << image.error << image.symbol.error;
  EXPECT_EQ(image.symbol.bytes, "initialised");
}

INSTANTIATE_TEST_SUITE_P(Both, Initialiser,
                         testing::Values(host::LoadedBundle::Initialiser::Ext,
                                         host::LoadedBundle::Initialiser::DataAccess));

}  // namespace
