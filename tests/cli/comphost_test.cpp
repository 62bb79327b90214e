// The command-line host, run as a person runs it: each command once on the built bundles, and the
// mistakes that must end with a clear message on standard error and a non-zero status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process_state.h"
#include "qr_image.h"
#include "temp_dir.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using testsupport::Bytes;

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string contents(const std::string& path) {
  const std::optional<Bytes> bytes = testsupport::readFileBytes(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Comphost : public testing::Test {
 protected:
  // Runs comphost with `arguments`, its standard output and error going to files.
  Outcome run(const std::vector<std::string>& arguments) {
    const std::string outPath = streams.path() + "/stdout";
    const std::string errPath = streams.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words = {COMPHOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Outcome result;
    pid_t child = 0;
    const int spawned = posix_spawn(&child, COMPHOST, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << COMPHOST;
      return result;
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.out = contents(outPath);
    result.err = contents(errPath);
    return result;
  }

  testsupport::TempDir streams;
  testsupport::TempDir work;
};

TEST_F(Comphost, FileWritesAPngThatDecodesToTheText) {
  const std::string text = "comphost – Grüße 🎉";
  const std::string out = work.path() + "/file.png";
  const Outcome r = run({"file", text, out, "3", "2", "4", "96"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  const testsupport::QrImage image = testsupport::inspectQrImage(bytesOf(contents(out)));
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.width, (29u + 8u) * 4u);
  EXPECT_EQ(image.pixelsPerMetre, 3779u);
  ASSERT_TRUE(image.symbol.found) << image.symbol.error;
  EXPECT_EQ(image.symbol.bytes, text);
  EXPECT_EQ(image.symbol.ecLevel, "Q");
}

// What `file` writes to a path is what `field` writes to OUT or to standard output, and what
// `file` writes to standard output, for each bundle.
TEST_F(Comphost, EveryWayOutGivesTheSamePng) {
  const std::vector<std::string> numbers = {"5", "1", "2", "150"};
  for (const std::string bundle : {"qrcomp", "qrcomp10"}) {
    const std::vector<std::string> use = {"--bundle", BUILD_DIR "/" + bundle + ".bundle"};
    const auto command = [&](const std::string& name, const std::string& out) {
      std::vector<std::string> arguments = use;
      arguments.insert(arguments.end(), {name, "same bytes", out});
      arguments.insert(arguments.end(), numbers.begin(), numbers.end());
      return arguments;
    };
    const std::string reference = work.path() + "/" + bundle + ".png";
    ASSERT_EQ(run(command("file", reference)).status, 0) << bundle;
    const std::string expected = contents(reference);
    ASSERT_FALSE(expected.empty());

    const std::string fieldOut = work.path() + "/" + bundle + "-field.png";
    const Outcome field = run(command("field", fieldOut));
    EXPECT_EQ(field.status, 0) << bundle << field.err;
    EXPECT_EQ(field.out, "") << bundle;
    EXPECT_EQ(contents(fieldOut), expected) << bundle;
    for (const std::string name : {"field", "file"}) {
      const Outcome toStdout = run(command(name, "-"));
      EXPECT_EQ(toStdout.status, 0) << bundle << " " << name << toStdout.err;
      EXPECT_EQ(toStdout.err, "") << bundle << " " << name;
      EXPECT_EQ(toStdout.out, expected) << bundle << " " << name;
    }
  }
}

TEST_F(Comphost, InfoPrintsTheLibraryNameAndBothMethods) {
  const Outcome r = run({"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "library: QRCode\n"
            "method 0: $encodeToFile (return type 0, parameters 0, flags 0, extended flags 0)\n"
            "method 1: $encodeToField (return type 0, parameters 0, flags 0, extended flags 0)\n");
}

TEST_F(Comphost, HelpExitsZero) {
  const Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("usage: comphost", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("VERSION"), std::string::npos);
}

struct Mistake {
  std::vector<std::string> arguments;
  std::string message;  // a part of what standard error must say
};

// Each mistake: a non-zero status, the message on standard error, nothing on standard output and
// no file at the output path.
TEST_F(Comphost, MistakesEndWithAMessageAndANonZeroStatus) {
  const std::string out = work.path() + "/mistake.png";
  const std::string missing = work.path() + "/missing.bundle";
  const std::vector<Mistake> mistakes = {
      {{"--bundle", missing, "info"}, "cannot load the bundle " + missing},
      {{"--bundle", missing, "file", "text", out}, "cannot load the bundle " + missing},
      {{"file", "text"}, "file takes TEXT, a path and up to four numbers"},
      {{"field"}, "field takes TEXT, a path and up to four numbers"},
      {{"file", "text", out, "two"}, "not a number: two"},
      {{"field", "text", out, "3", "1x"}, "not a number: 1x"},
      {{"file", "", out}, "no PNG was written to " + out},
      {{"file", "", "-"}, "no PNG was written to standard output"},
      {{"field", "", out}, "the value was not filled"},
      {{"field", "", "-"}, "the value was not filled"},
      {{"info", "extra"}, "info takes no arguments"},
      {{"encode", "text", out}, "unknown command encode"},
      {{"--verbose", "info"}, "unknown or incomplete option --verbose"},
      {{"--bundle"}, "unknown or incomplete option --bundle"},
      {{}, "no command given"},
  };
  for (const Mistake& m : mistakes) {
    std::string shown;
    for (const std::string& a : m.arguments) shown += " '" + a + "'";
    const Outcome r = run(m.arguments);
    EXPECT_GT(r.status, 0) << shown;
    EXPECT_NE(r.err.find(m.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_FALSE(testsupport::fileExists(out)) << shown;
  }
}

// A writer that fails part-way leaves the start of a PNG behind; that is no PNG either.
TEST_F(Comphost, AFileTheWriterCutShortIsNoPng) {
  const std::string out = work.path() + "/cut.png";
  Outcome r;
  {
    const testsupport::ScopedFileSizeLimit limit(4096);  // inherited by the child
    r = run({"file", "cut short", out, "40", "3", "20", "72"});
  }
  EXPECT_GT(r.status, 0);
  EXPECT_NE(r.err.find("Failed to write PNG image."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no PNG was written to " + out), std::string::npos) << r.err;
  EXPECT_EQ(contents(out).size(), 4096u);
}

}  // namespace
