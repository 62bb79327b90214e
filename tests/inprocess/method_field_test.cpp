// Static method 1 through the stand-in host: the bytes it stores equal the PNG that method 0
// writes, the temporary path formed from the host's answer in both of its forms, the limits of
// that path, and the failures after which nothing is stored and no temporary file is left.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "method_call.h"
#include "qr_readback.h"

using namespace testsupport;

namespace {

using Strings = std::vector<std::string>;

// Short enough for the default options and for the ones given below; what is read back from a
// stored PNG is compared with it.
const std::string kText = "QR into a value";
const std::string kTemporaryName = "tempQRimage.png";
// What parameter 2 holds before the call, so that a target left alone can be told from one that
// was emptied or overwritten.
const std::u32string kBefore = U"what the target held";
// The earlier complib generation has no flag for the length; it passes 0.
const std::string kLengthFlag = COMPLIB_GEN10 ? "1" : "0";

// Widens char by char, which is right for ASCII only. Text that may hold other characters goes
// through host::textUtf8, which decodes it.
std::u32string characters(const std::string& ascii) {
  return std::u32string(ascii.begin(), ascii.end());
}

class FieldMethod : public MethodTest {
 protected:
  // The method replaces what follows the last "/" of the library path with the temporary file's
  // name, so with this setting it writes app/tempQRimage.png. The folder has to exist for that;
  // the library file itself is not made.
  FieldMethod() {
    makeFolder(appFolder());
    host.settings().libraryPath = characters(appFolder() + "/main.lbs");
  }

  std::string appFolder() const { return folder.file("app"); }

  // A call of text, target and then parameters 3 to 6 as given.
  void addParameters(host::Call& call, const std::optional<std::string>& text,
                     const std::vector<int32_t>& options = {}, bool targetHasValue = true) {
    // No text means a parameter without a value, which is another case than an empty text: the
    // method answers false to the first and true to the second.
    if (text) {
      call.param(host::textUtf8(*text));
    } else {
      call.paramWithoutValue();
    }
    if (targetHasValue) {
      call.param(host::text(kBefore));
    } else {
      call.paramWithoutValue();
    }
    for (int32_t option : options) call.param(host::integer(option));
  }

  // The PNG that method 0 writes for the same text and parameters.
  Bytes fileMethodPng(const std::string& text, const std::vector<int32_t>& options) {
    // This goes through callMethod too and so replaces errors and methodEvents. Call it before the
    // method 1 call whose log is to be checked, not after.
    const std::string path = folder.file("method0.png");
    host::Call call(host, kFileMethod);
    call.param(host::textUtf8(text)).param(host::textUtf8(path));
    for (int32_t option : options) call.param(host::integer(option));
    // n counts the text and the path as well as the options: four options make 6.
    EXPECT_TRUE(callMethod(kFileMethod, call, 2 + static_cast<int32_t>(options.size())));
    std::optional<Bytes> png = readFileBytes(path);
    EXPECT_TRUE(png.has_value());
    // Removed so that a later call cannot read this image in place of its own.
    std::remove(path.c_str());
    return png.value_or(Bytes());
  }

  // Needs a target that had a value. Comparing the text alone would miss a target rewritten with
  // the same content, so the changed flag and the log are checked as well.
  void expectTargetUnchanged(const host::Call& call, const std::string& name) {
    EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Character) << name;
    EXPECT_EQ(call.paramValue(2).text, kBefore) << name;
    EXPECT_EQ(call.record(2)->changed, 0) << name;
    EXPECT_TRUE(methodArgsOf("valueSetBinary").empty()) << name;
  }

  // Every host value that the call made has been freed, and every file object destroyed.
  void expectNothingLeft(const std::string& name) {
    EXPECT_EQ(host.liveBundleValues(), 0) << name;
    EXPECT_EQ(host.liveFiles(), 0) << name;
  }
};

// ---- the stored image --------------------------------------------------------------------------

TEST_F(FieldMethod, StoresExactlyThePngThatMethod0Writes) {
  const std::string hostPath = appFolder() + "/" + kTemporaryName;
  // First no options, so that both methods use their defaults, then four options that both have to
  // read alike.
  for (const std::vector<int32_t>& options :
       {std::vector<int32_t>{}, std::vector<int32_t>{5, 2, 4, 300}}) {
    // The expected image comes first, because making it overwrites the log that the checks below
    // read.
    const Bytes expected = fileMethodPng(kText, options);
    ASSERT_FALSE(expected.empty());
    host::Call call(host, kFieldMethod);
    addParameters(call, kText, options);
    // The name identifies this call's own locals context; the log has to show the calculation set
    // and evaluated in it.
    const std::string locals = host.localsName(call.info()->locals);
    ASSERT_TRUE(callMethod(kFieldMethod, call, 2 + static_cast<int32_t>(options.size())));
    EXPECT_EQ(errors, "");

    const host::Value& target = call.paramValue(2);
    EXPECT_EQ(target.kind, host::ValueKind::Binary);
    EXPECT_EQ(target.fieldType, 28);
    EXPECT_EQ(target.subtype, 255);
    EXPECT_EQ(target.bytes, expected) << options.size();
    // Equal bytes show that the two methods agree; reading the code back shows that what they
    // agree on is the text.
    EXPECT_EQ(readQrCodeFromPng(target.bytes).bytes, kText);
    EXPECT_EQ(call.record(2)->changed, 1);
    EXPECT_EQ(call.record(1)->changed, 0);
    EXPECT_FALSE(fileExists(hostPath));

    // The calculation in the caller's locals context, then the read-back in host form.
    const std::string size = std::to_string(expected.size());
    EXPECT_EQ(methodArgsOf("calcSet"), (std::vector<Strings>{{"$clib().$pathname", "1", locals}}));
    EXPECT_EQ(methodArgsOf("calcEvaluate"),
              (std::vector<Strings>{{"$clib().$pathname", "1", locals}}));
    EXPECT_EQ(methodArgsOf("fileOpen"), (std::vector<Strings>{{hostPath, "1", "1"}}));
    EXPECT_EQ(methodArgsOf("fileLength"), (std::vector<Strings>{{kLengthFlag}}));
    EXPECT_EQ(methodArgsOf("fileRead"), (std::vector<Strings>{{"0", size}}));
    EXPECT_EQ(methodArgsOf("valueSetBinary"), (std::vector<Strings>{{"28", size, "255"}}));
    EXPECT_EQ(methodArgsOf("fileDelete"), (std::vector<Strings>{{hostPath}}));
    std::vector<std::string> order;
    for (const std::string& name : methodEventNames()) {
      // rfind with position 0 tests for a prefix, so this keeps the host's file events and the
      // store.
      if (name.rfind("file", 0) == 0 || name == "valueSetBinary") order.push_back(name);
    }
    // The file is closed and its object destroyed before the value is set, and the file is deleted
    // last. The stored bytes therefore do not depend on the file any more.
    EXPECT_EQ(order, (Strings{"fileCreate", "fileOpen", "fileLength", "fileRead", "fileClose",
                              "fileDestroy", "valueSetBinary", "fileDelete"}));
    // The path has no ":" and needs no conversion to POSIX.
    EXPECT_TRUE(methodArgsOf("pathToPosix").empty());
    expectNothingLeft("stored");
  }
}

// ---- the temporary path ------------------------------------------------------------------------

struct AnswerCase {
  std::string name;
  std::u32string answer;                 // what "$clib().$pathname" answers
  std::string hostPath;                  // the temporary path in host form; empty: none
  std::string posixPath;                 // where the writer puts the file
  std::vector<std::string> others = {};  // files made beforehand that must keep their content
  // These two are host faults, set for the one case that names them.
  bool evaluationFails = false;
  bool conversionOverlong = false;
};

TEST_F(FieldMethod, TheTemporaryPathIsTheAnswersFolderAndTheFileName) {
  const std::string& base = folder.path();
  const std::string app = appFolder();
  // Gives colon paths a volume inside the temporary folder, so that a converted path can be looked
  // up on disk.
  host.settings().volumes[U"disk"] = base;
  // The folder part runs up to the last "/". For "disk:app/old:main" it is "disk:app/", so the
  // host gets "disk:app/tempQRimage.png". In POSIX form ":" turns into "/" and "/" into ":", which
  // puts the file at base + "/app:tempQRimage.png". "disk:app:main" has no "/" and so yields no
  // folder, although it names one in host form.
  std::vector<AnswerCase> cases = {
      {"a library path", characters(app + "/main"), app + "/" + kTemporaryName,
       app + "/" + kTemporaryName},
      {"an answer ending in /", characters(app + "/"), app + "/" + kTemporaryName,
       app + "/" + kTemporaryName},
      {"a bare name", U"main", "", ""},
      {"a colon path without /", U"disk:app:main", "", ""},
      {"colons and /: the host form keeps its colons", U"disk:app/old:main",
       "disk:app/" + kTemporaryName, base + "/app:" + kTemporaryName},
      {"a failed evaluation", characters(app + "/main"), "", "", {}, true},
      {"an empty answer", U"", "", ""},
  };

  // Only the answer's first 500 characters count.
  const std::string pad = std::string(500 - base.size() - 1, 'p');
  // The base, its "/" and the padding fill exactly 500 characters, so the "/" before "main" is the
  // 501st. The last one seen is the one after the base, and the file goes there.
  cases.push_back({"a / after the 500th character is not seen",
                   characters(base + "/" + pad + "/main"), base + "/" + kTemporaryName,
                   base + "/" + kTemporaryName});
  // Here the first 500 characters hold no "/" at all, so there is no folder.
  cases.push_back({"the only / after the 500th character",
                   characters(std::string(500, 'p') + "/main"), "", ""});

  // The folder part: at most 496 bytes and 240 characters.
  const auto folderCase = [&](const std::string& name, size_t chars, size_t bytes, bool usable) {
    // The path is made one character and one byte short, and the "/" added after it brings both to
    // the exact length. Both numbers are in the folder's name, which keeps the cases apart on
    // disk.
    const std::string folderPart =
        pathOfLength(base + "/f" + std::to_string(bytes) + "-" + std::to_string(chars), chars - 1,
                     bytes - 1, true) +
        "/";
    const std::string path = usable ? folderPart + kTemporaryName : std::string();
    // The folder part holds no ":", so the host form and the POSIX form are the same.
    cases.push_back({name, host::textUtf8(folderPart + "main").text, path, path});
  };
  // The file name adds 15 characters, so the largest folder parts give paths of 496 + 15 = 511
  // bytes and 240 + 15 = 255 characters. The first pair has 200 characters, well below 240, so
  // that the bytes decide; the second pair is ASCII, with as many bytes as characters, so that the
  // characters decide.
  folderCase("a folder part of 496 bytes", 200, 496, true);
  folderCase("a folder part of 497 bytes", 200, 497, false);
  folderCase("a folder part of 240 characters", 240, 240, true);
  folderCase("a folder part of 241 characters", 241, 241, false);

  // A zero character would end both forms of the path at a file that is not the temporary one.
  const std::string victim = app + "/victim";
  // The zero is added as a string of one character, since a literal would end at it.
  cases.push_back({"a zero character in the folder part",
                   characters(victim) + std::u32string(1, U'\0') + U"/main", "", "", {victim}});

  // POSIX forms that the conversion would have to shorten.
  cases.push_back({"a POSIX form of more than 510 bytes (host fault)",
                   U"disk:app/main",
                   "",
                   "",
                   {},
                   false,
                   true});
  // The host form is short; its POSIX form is not: 520 bytes for the volume, 3 for "/x:" and 15
  // for the file name make 538. In characters that is 200 + 18 = 218, so the limit on bytes alone
  // is exceeded.
  const std::string wide = pathOfLength(base + "/wide", 200, 520, true);
  host.settings().volumes[U"wide"] = wide;
  cases.push_back({"a POSIX form of more than 510 bytes (volume)", U"wide:x/main", "", ""});
  // The other way round: 260 + 18 = 278 ASCII characters are more than 255, but well under 510
  // bytes.
  const std::string deep = pathOfLength(base + "/deep", 260, 260, true);
  host.settings().volumes[U"deep"] = deep;
  const std::string deepPosix = deep + "/x:" + kTemporaryName;
  // The file made beforehand sits where the path would end if it were cut to 255 characters.
  // Writing or deleting through a shortened path would change it.
  cases.push_back({"a POSIX form of more than 255 characters",
                   U"deep:x/main",
                   "",
                   "",
                   {deepPosix.substr(0, 255)}});

  const Bytes keep = {'k', 'e', 'e', 'p'};
  for (const AnswerCase& c : cases) {
    // The answer and both faults are set anew in each round, so that no case inherits them from
    // the one before.
    host.settings().libraryPath = c.answer;
    host.faults().evaluationFails = c.evaluationFails;
    host.faults().conversionOverlong = c.conversionOverlong;
    for (const std::string& other : c.others) ASSERT_TRUE(writeFileBytes(other, keep)) << other;
    host::Call call(host, kFieldMethod);
    addParameters(call, kText, {2, 0, 3, 72});
    const bool usable = !c.hostPath.empty();
    EXPECT_EQ(callMethod(kFieldMethod, call, 6), usable) << c.name;
    // The four options are read only once the temporary path is known to be usable.
    EXPECT_EQ(methodArgsOf("valueGetLong").size(), usable ? 4u : 0u) << c.name;
    EXPECT_EQ(errors, "") << c.name;
    const std::vector<Strings> textReads = methodArgsOf("valueGetText");
    // The answer is read first, into 500 characters, and the text last, into 32000. Both reads
    // happen in the refused cases too, even when the evaluation fails. The assertion guards
    // front() and back(), which need an element.
    ASSERT_FALSE(textReads.empty()) << c.name;
    EXPECT_EQ(textReads.front(), (Strings{"500", "0"})) << c.name;
    EXPECT_EQ(textReads.back(), (Strings{"32000", "0"})) << c.name;
    if (usable) {
      EXPECT_EQ(call.paramValue(2).kind, host::ValueKind::Binary) << c.name;
      EXPECT_EQ(readQrCodeFromPng(call.paramValue(2).bytes).bytes, kText) << c.name;
      EXPECT_EQ(methodArgsOf("fileOpen"), (std::vector<Strings>{{c.hostPath, "1", "1"}})) << c.name;
      EXPECT_EQ(methodArgsOf("fileDelete"), std::vector<Strings>{{c.hostPath}}) << c.name;
      // Only a host form with a ":" is sent to the host for conversion; a plain path serves the
      // writer as it is.
      const bool converted = c.hostPath.find(':') != std::string::npos;
      EXPECT_EQ(methodArgsOf("pathToPosix"),
                converted ? std::vector<Strings>{{c.hostPath}} : std::vector<Strings>{})
          << c.name;
      EXPECT_FALSE(fileExists(c.posixPath)) << c.name;
    } else {
      expectTargetUnchanged(call, c.name);
      EXPECT_EQ(methodFileOperations(), 0u) << c.name;
      // The writer creates its file without the host, so the log alone cannot show that nothing
      // was written. These are the places where a wrongly formed path would have put it.
      EXPECT_FALSE(fileExists(app + "/" + kTemporaryName)) << c.name;
      EXPECT_FALSE(fileExists(base + "/app:" + kTemporaryName)) << c.name;
      EXPECT_FALSE(fileExists(deepPosix)) << c.name;
    }
    for (const std::string& other : c.others) {
      EXPECT_EQ(readFileBytes(other), keep) << c.name << ": " << other;
    }
    expectNothingLeft(c.name);
  }
}

// An answer of "/" alone names the file at the root. The method runs in a child process whose
// root is the temporary folder, so that nothing is written into the real root.
TEST_F(FieldMethod, AnAnswerOfSlashAloneNamesTheFileAtTheRoot) {
  const std::string kNoChroot = "no chroot: ";  // the child's report, followed by the error
  host.settings().libraryPath = characters("/");
  int channel[2];
  // Made before the fork, so that both processes hold its two ends.
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string report;
    // chroot leaves the working directory where it was; chdir moves it inside the new root.
    if (chroot(folder.path().c_str()) != 0 || chdir("/") != 0) {
      report = kNoChroot + std::strerror(errno);
    } else {
      host::Call call(host, kFieldMethod);
      addParameters(call, kText);
      EXTfldval result;
      host.clearEvents();
      // The child calls the method directly and reports through the pipe, because an expectation
      // that fails in the child would not reach the parent's result. The report is "true" or
      // "false", then the path of each open and each delete.
      report = doQREncode2Field(2, nullptr, result, call.info()) ? "true" : "false";
      for (const char* name : {"fileOpen", "fileDelete"}) {
        for (const host::Event& e : host.eventsNamed(name)) report.append(" ").append(e.args[0]);
      }
      // The child's root is the temporary folder, so the parent finds this file there as
      // stored.png.
      writeFileBytes("/stored.png", call.paramValue(2).bytes);
    }
    const ssize_t written = write(channel[1], report.data(), report.size());
    // Leaves at once: returning instead would run the fixture's destructors and the remaining
    // tests a second time in the child.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // While the parent held a writing end of its own, the read loop below would never see the end of
  // the report and would block.
  close(channel[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  close(channel[0]);
  int status = 0;
  // Waits only after the pipe is drained, and leaves no zombie behind.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Lacking the right to change the root is no failure of the method, so the test is skipped then.
  if (report.rfind(kNoChroot, 0) == 0) {
    GTEST_SKIP() << "the root could not be changed to the test's folder ("
                 << report.substr(kNoChroot.size())
                 << "): that needs CAP_SYS_CHROOT, which root has";
  }

  const std::string atRoot = "/" + kTemporaryName;
  EXPECT_EQ(report, "true " + atRoot + " " + atRoot);
  EXPECT_FALSE(fileExists(folder.file(kTemporaryName)));
  const std::optional<Bytes> stored = readFileBytes(folder.file("stored.png"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(readQrCodeFromPng(*stored).bytes, kText);
}

// ---- failures ----------------------------------------------------------------------------------

struct FailureCase {
  std::string name;
  int32_t n;
  std::optional<std::string> text;  // none: parameter 1 without a value
  bool targetHasValue;
  host::Faults faults;
  std::string libraryFolder;  // empty: the app folder
  // What the method answers, which is not whether it stored: it is false when the parameters are
  // unusable, and true for the later failures that store nothing.
  bool report;
  Strings fileOperations;  // the host file operations, in order
  bool stored;
};

TEST_F(FieldMethod, FailuresStoreNothingAndLeaveNoTemporaryFile) {
  const Strings none;
  // A failed open does not end the sequence: the length is still asked for, the read is left out,
  // and the file is closed, destroyed and deleted as usual.
  const Strings unopened = {"fileCreate", "fileOpen",    "fileLength",
                            "fileClose",  "fileDestroy", "fileDelete"};
  const Strings whole = {"fileCreate", "fileOpen",    "fileLength", "fileRead",
                         "fileClose",  "fileDestroy", "fileDelete"};
  // One object per fault, so that a row fails in one way at a time.
  host::Faults openFails, openAnswersFailure, readFails, deleteFails;
  openFails.openFails = true;
  openAnswersFailure.openAnswersFailure = true;
  readFails.readFails = true;
  deleteFails.deleteFails = true;
  const std::string missing = folder.file("missing");
  // 2953 bytes is the most a QR code holds, at its lowest error correction level, so 2954 letters
  // fit no level. That text and the empty one end before a file exists. An open that answers a
  // failure but opens still leads to a read, yet nothing is stored. A failed delete comes after
  // the store and does not undo it.
  const FailureCase cases[] = {
      {"n = 1", 1, kText, true, {}, "", false, none, false},
      {"parameter 1 without a value", 2, std::nullopt, true, {}, "", false, none, false},
      {"an empty text", 2, std::string(), true, {}, "", true, none, false},
      {"a text too long for the level", 2, std::string(2954, 'x'), true, {}, "", true, none, false},
      {"the writer fails", 2, kText, true, {}, missing, true, none, false},
      {"the open fails", 2, kText, true, openFails, "", true, unopened, false},
      {"the open answers a failure but opens", 2, kText, true, openAnswersFailure, "", true,
       whole, false},
      {"the read fails", 2, kText, true, readFails, "", true, whole, false},
      {"parameter 2 without a value", 2, kText, false, {}, "", true, whole, false},
      {"the delete fails", 2, kText, true, deleteFails, "", true, whole, true},
  };
  for (const FailureCase& c : cases) {
    const std::string libraryFolder = c.libraryFolder.empty() ? appFolder() : c.libraryFolder;
    const std::string hostPath = libraryFolder + "/" + kTemporaryName;
    host.settings().libraryPath = characters(libraryFolder + "/main");
    // Assigns the whole set of faults, which also clears the one from the previous case.
    host.faults() = c.faults;
    host::Call call(host, kFieldMethod);
    addParameters(call, c.text, {5}, c.targetHasValue);  // parameter 3 is not read with n = 2

    EXPECT_EQ(callMethod(kFieldMethod, call, c.n), c.report) << c.name;
    std::vector<std::string> operations;
    for (const std::string& name : methodEventNames()) {
      if (name.rfind("file", 0) == 0) operations.push_back(name);
    }
    EXPECT_EQ(operations, c.fileOperations) << c.name;
    // Parameter 3 is present, but n decides what is read: with n = 2 its value is not asked for.
    EXPECT_TRUE(methodArgsOf("valueGetLong").empty()) << c.name;
    if (c.n < 2) {
      // With n = 1 the method answers before it calls the host at all.
      EXPECT_TRUE(methodEvents.empty()) << c.name;
    }
    if (!c.report) {
      // The library path is evaluated before the missing text is noticed, hence one evaluation for
      // that row and none for n = 1.
      EXPECT_EQ(methodArgsOf("calcEvaluate").size(), c.n < 2 ? 0u : 1u) << c.name;
    }
    if (c.libraryFolder == missing) {
      // In a missing folder the writer itself fails, and it reports the path and the system's
      // error on standard error. The host is not asked to open or delete anything.
      EXPECT_EQ(errors, "Failed to create file: " + hostPath + "\n" + std::strerror(ENOENT) + "\n");
    } else {
      EXPECT_EQ(errors, "") << c.name;
    }
    if (c.stored) {
      EXPECT_EQ(readQrCodeFromPng(call.paramValue(2).bytes).bytes, kText) << c.name;
      EXPECT_EQ(call.record(2)->changed, 1) << c.name;
    } else if (c.targetHasValue) {
      expectTargetUnchanged(call, c.name);
    } else {
      // This target has no value to compare, so the changed flag and the log have to show that
      // nothing was stored.
      EXPECT_EQ(call.record(2)->changed, 0) << c.name;
      EXPECT_TRUE(methodArgsOf("valueSetBinary").empty()) << c.name;
    }
    // The temporary file is gone unless the host failed to delete it.
    EXPECT_EQ(fileExists(hostPath), c.faults.deleteFails) << c.name;
    // Clears what the failed delete left behind. In the other cases there is no file, and the
    // error that remove then returns does not matter.
    std::remove(hostPath.c_str());
    expectNothingLeft(c.name);
  }
}

}  // namespace
