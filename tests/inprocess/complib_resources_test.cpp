// complib's initialisers and the string resources it reads from the bundle's table, handed to the
// host as the library's name and the method list.
#include <string>
#include <vector>

#include "bound_host.h"
#include "temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// Follows strings from a table file in the bundle's folder through complib to the host, where they
// arrive as the library's name or as the names in a method list. The fixture writes the table and
// initialises complib with the folder, which sets gInstLib, the record that the resource calls are
// given. libraryName then plays one whole exchange: it asks for a resource, reads the value of the
// appended record and sends the deletion message. gInstLib is shared by the whole process, so a
// test has to initialise complib before it loads a resource.
constexpr const char* kTable = "Contents/Resources/en.lproj/Localizable.strings";

class BundleResources : public BoundHostTest {
 protected:
  // Initialises complib with a bundle whose string table is `strings` (none when null).
  void initialise(const char* strings) {
    if (strings) bundle.write(kTable, strings);
    const PlatformBundle platformBundle{bundle.path().c_str(), executable.c_str()};
    ASSERT_EQ(__ExtInitialize(&platformBundle), 0);
  }

  // The text that ECOreturnCompInfo hands the host for resource `id`.
  std::u32string libraryName(int16_t id) {
    host::Call call(host, 0);
    // The last argument comes back as the answer, whatever the text turns out to be.
    EXPECT_EQ(ECOreturnCompInfo(gInstLib, call.info(), id, 5), 5);
    const std::vector<const tag_EXTParamInfo*> added = call.addedRecords();
    EXPECT_EQ(added.size(), 1u);
    // at() throws on an empty list, so a missing record fails the test instead of reading beyond
    // the vector.
    EXPECT_EQ(added.at(0)->number, 0);
    // Kept as a copy, because the deletion message below frees the value that the record points
    // to.
    const host::Value answer = host.valueOf(added.at(0)->value);
    EXPECT_EQ(answer.kind, host::ValueKind::Character);
    WNDdefWindowProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info());
    EXPECT_EQ(host.liveBundleValues(), 0);
    return answer.text;
  }

  // Must stay before executable, which is initialised from its path.
  testsupport::TempDir bundle;
  const std::string executable = bundle.path() + "/Contents/MacOS/res";
};

TEST_F(BundleResources, TheInitialisersRecordTheBundleAndTerminateClearsTheRecord) {
  const PlatformBundle platformBundle{bundle.path().c_str(), executable.c_str()};
  ASSERT_EQ(__ExtDAMInitialize(&platformBundle), 0);
  // An ASSERT, since the next lines read through the pointer.
  ASSERT_NE(gInstLib, nullptr);
  EXPECT_EQ(gInstLib->bundleFolder, bundle.path());
  EXPECT_EQ(gInstLib->executablePath, executable);
  EXPECT_TRUE(gInstLib->dataAccess);
  // A second initialisation without a terminate between them is allowed. It replaces the record,
  // as dataAccess shows by turning false.
  ASSERT_EQ(__ExtInitialize(&platformBundle), 0);
  EXPECT_FALSE(gInstLib->dataAccess);
  __ExtTerminate();
  EXPECT_EQ(gInstLib, nullptr);
}

struct Resource {
  const char* table;  // null: the bundle has no table
  int16_t id;
  const char32_t* text;
};

TEST_F(BundleResources, TheLibraryNameIsTheTextOfItsResource) {
  // An id that has no entry gives an empty text, and COMP_RES_100 does not answer for 1000.
  // Comments may stand between the parts of an entry, and the escapes for quote, backslash and
  // newline are decoded. Of two entries with one key the later counts. An entry without its
  // semicolon keeps the one after it from being read.
  const std::vector<Resource> cases = {
      {"\"COMP_RES_1000\" = \"QRCode\";", 1000, U"QRCode"},
      {"\"COMP_RES_1000\" = \"QRCode\";", 1001, U""},
      {"\"COMP_RES_1000\" = \"\";", 1000, U""},
      {nullptr, 1000, U""},
      {"/* names */\n\"COMP_RES_7\"=\"seven\" ;\n/* the library */ \"COMP_RES_1000\" /* ! */ =\n"
       "  \"QR \\\"code\\\" \\\\ \\n end\";",
       1000, U"QR \"code\" \\ \n end"},
      {"\"COMP_RES_1000\" = \"Caf\xC3\xA9 \xE2\x9C\x93\";", 1000, U"Caf\u00E9 \u2713"},
      {"\"COMP_RES_1000\" = \"old\";\n\"COMP_RES_1000\" = \"new\";", 1000, U"new"},
      {"\"COMP_RES_1\" = \"one\"\n\"COMP_RES_1000\" = \"unread\";", 1000, U""},
      {"\"COMP_RES_100\" = \"prefix only\";", 1000, U""},
  };
  for (const Resource& r : cases) {
    initialise(r.table);
    EXPECT_EQ(libraryName(r.id), r.text) << (r.table ? r.table : "(no table)") << " " << r.id;
  }
}

TEST_F(BundleResources, TheHostHasTheLastWordOnTheLength) {
  initialise("\"COMP_RES_1000\" = \"QRCode\";\n\"COMP_RES_8000\" = \"$encode\";");
  // The limit belongs to one id: 1000 is cut from "QRCode" to "QR", while 8000 keeps its seven
  // characters below.
  host.settings().resourceLengthLimits[1000] = 2;
  EXPECT_EQ(libraryName(1000), U"QR");
  // A limit above the real length adds nothing, so the text keeps its six characters.
  host.settings().resourceLengthLimits[1000] = 100;
  EXPECT_EQ(libraryName(1000), U"QRCode");
  // The host is told the full length, 6, both times. Its answer does not alter what complib
  // reports the next time.
  EXPECT_EQ(argsOf("resourceLength"), (std::vector<Strings>{{"1000", "6"}, {"1000", "6"}}));

  str255 name;
  EXPECT_TRUE(RESloadString(gInstLib, 8000, name));
  EXPECT_EQ(name.length(), 7);
  // A missing resource answers false and also empties the string, which still held "$encode" from
  // the call before.
  EXPECT_FALSE(RESloadString(gInstLib, 8001, name));
  EXPECT_EQ(name.length(), 0);
  EXPECT_FALSE(RESloadString(nullptr, 8000, name));
}

TEST_F(BundleResources, TheMethodListHasOneNamedRowPerTableRow) {
  // There is no entry for 8002 on purpose: its row must still appear in the list, with an empty
  // name.
  initialise("\"COMP_RES_8000\" = \"$encodeToFile\";\n\"COMP_RES_8001\" = \"$encodeToField\";");
  // The second column is the resource id of the name. It does not appear in the list as a number:
  // {1, 8001, 3, 2, nullptr, 4, 5} becomes the row 1, 3, 2, 4, 5 with the name "$encodeToField".
  const ECOmethodEvent table[] = {
      {0, 8000, 0, 0, nullptr, 0, 0},
      {1, 8001, 3, 2, nullptr, 4, 5},
      {6, 8002, 0, 0, nullptr, 0, 0},
  };
  host::Call call(host, 0);
  // The row count is passed apart, since the table has no end mark.
  EXPECT_TRUE(ECOreturnMethods(gInstLib, call.info(), table, 3));
  ASSERT_EQ(call.addedRecords().size(), 1u);
  // The checks on the list must come before the deletion message at the end, which frees this
  // value.
  const host::Value& list = host.valueOf(call.addedRecords()[0]->value);
  EXPECT_EQ(call.addedRecords()[0]->number, 0);
  EXPECT_EQ(list.kind, host::ValueKind::List);
  ASSERT_EQ(list.rows.size(), 3u);
  const auto row = [&](size_t i) {
    const host::ListRow& r = list.rows[i];
    return std::vector<int>{r.id, r.returnType, r.paramCount, r.flags, r.extendedFlags};
  };
  EXPECT_EQ(row(0), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_EQ(row(1), (std::vector<int>{1, 3, 2, 4, 5}));
  EXPECT_EQ(row(2), (std::vector<int>{6, 0, 0, 0, 0}));
  EXPECT_EQ(list.rows[0].name, U"$encodeToFile");
  EXPECT_EQ(list.rows[1].name, U"$encodeToField");
  EXPECT_EQ(list.rows[2].name, U"");

  EXPECT_EQ(WNDdefWindowProc(nullptr, kMemoryDeletionMessage, 0, 0, call.info()), 1);
  EXPECT_EQ(host.liveBundleValues(), 0);
}

}  // namespace
