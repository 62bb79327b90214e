// The command-line host, run as a person runs it: each command once on the built bundles, and the
// mistakes that must end with a clear message on standard error and a non-zero status.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_state.h"
#include "qr_image.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using testsupport::Bytes;

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
  std::string side;  // what the side channel received (Side)
};

// Where the program's standard output goes.
enum class Output {
  File,               // a file, read afterwards
  Pipe,               // a pipe that the test reads once the program has ended (room for 64 KiB)
  PipeWithoutReader,  // a pipe whose reading end is already closed
  Full,               // /dev/full
};

// A second way out that the test reads: nothing, a pipe's writing end as descriptor 9
// (what a shell's process substitution ">(...)" hands over as /dev/fd/N), or a FIFO "fifo" in
// the row's folder that the test has open for reading.
enum class Side { None, Descriptor, Fifo };
constexpr int kSideDescriptor = 9;
const char kSidePath[] = "/dev/fd/9";
const char kFifoName[] = "fifo";

// A run stops when it has not ended after this long; nothing here takes more than a second.
constexpr auto kRunTimeout = std::chrono::seconds(30);

// How to start the program.
struct Launch {
  std::vector<std::string> arguments;
  Output output = Output::File;
  Side side = Side::None;
  std::string folder;   // the row's folder, for the FIFO
  std::string tmpdir;   // TMPDIR for the program; empty: as the test has it
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool withoutOwnerOverride = false;  // run without CAP_FOWNER, as a user who owns no other file
};

std::string contents(const std::string& path) {
  const std::optional<Bytes> bytes = testsupport::readFileBytes(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string readAll(int descriptor) {
  std::string bytes;
  char chunk[4096];
  for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
  return bytes;
}

// The names in a folder other than "." and ".."; empty when it cannot be read.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string shown(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += " '" + w + "'";
  return text;
}

// The environment of the test, with TMPDIR set to `tmpdir` when it is not empty.
std::vector<std::string> environmentWith(const std::string& tmpdir) {
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    if (tmpdir.empty() || std::strncmp(*v, "TMPDIR=", 7) != 0) variables.push_back(*v);
  }
  if (!tmpdir.empty()) variables.push_back("TMPDIR=" + tmpdir);
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for `child` to end, at most kRunTimeout, then kills it; answers its exit status, or -1.
int waitForExit(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (ended < 0) {
    ADD_FAILURE() << "cannot wait for comphost: " << std::strerror(errno);
    return -1;
  }
  if (ended == 0) {
    ADD_FAILURE() << "comphost did not end within " << kRunTimeout.count() << " s";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program without the capability to set times on other users' files (util-linux).
const std::vector<std::string> kWithoutOwnerOverride = {"setpriv", "--bounding-set", "-fowner"};

// The signals whose handling the program decides for itself; it starts with the defaults, as a
// shell starts it.
const int kDefaultedSignals[] = {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP};

class Comphost : public testing::Test {
 protected:
  // Runs comphost with `arguments`, its standard output and error going to files.
  Outcome run(const std::vector<std::string>& arguments) {
    Launch launch;
    launch.arguments = arguments;
    return run(launch);
  }

  Outcome run(const Launch& launch) {
    const std::string outPath = streams.path() + "/stdout";
    const std::string errPath = streams.path() + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    int sideEnds[2] = {-1, -1};
    int fifo = -1;
    switch (launch.output) {
      case Output::File:
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Output::Full:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
      case Output::Pipe:
      case Output::PipeWithoutReader:
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        if (launch.output == Output::PipeWithoutReader) close(pipeEnds[0]);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (launch.side == Side::Descriptor) {
      if (pipe2(sideEnds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
      posix_spawn_file_actions_adddup2(&actions, sideEnds[1], kSideDescriptor);
    } else if (launch.side == Side::Fifo) {
      const std::string path = launch.folder + "/" + kFifoName;
      if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
      fifo = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : kDefaultedSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words = {COMPHOST};
    if (launch.withoutOwnerOverride) words.insert(words.begin(), kWithoutOwnerOverride.begin(),
                                                  kWithoutOwnerOverride.end());
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv = pointersTo(words);
    std::vector<std::string> variables = environmentWith(launch.tmpdir);
    std::vector<char*> envp = pointersTo(variables);

    Outcome result;
    pid_t child = 0;
    int spawned = 0;
    {
      std::optional<testsupport::ScopedFileSizeLimit> limit;  // inherited by the child
      if (launch.fileSizeLimit != RLIM_INFINITY) limit.emplace(launch.fileSizeLimit);
      spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int end : {pipeEnds[1], sideEnds[1]}) {
      if (end >= 0) close(end);
    }
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << COMPHOST;
    } else {
      result.status = waitForExit(child);
    }
    if (launch.output == Output::Pipe) result.out = readAll(pipeEnds[0]);
    if (launch.output == Output::File) result.out = contents(outPath);
    if (sideEnds[0] >= 0) result.side = readAll(sideEnds[0]);
    if (fifo >= 0) result.side = readAll(fifo);
    for (int end : {launch.output == Output::Pipe ? pipeEnds[0] : -1, sideEnds[0], fifo}) {
      if (end >= 0) close(end);
    }
    result.err = contents(errPath);
    return result;
  }

  // The PNG that `file` writes for TEXT and the numbers to a new file: the reference that every
  // other way out is held against.
  std::string referencePng(const std::string& text, const std::vector<std::string>& numbers = {}) {
    const std::string path = work.path() + "/reference.png";
    std::vector<std::string> arguments = {"file", text, path};
    arguments.insert(arguments.end(), numbers.begin(), numbers.end());
    const Outcome r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = contents(path);
    std::remove(path.c_str());
    EXPECT_FALSE(bytes.empty());
    return bytes;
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

// ---- The command table ------------------------------------------------------------------------

// `text` with every "{d}" replaced by `folder`.
std::string inFolder(std::string text, const std::string& folder) {
  for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
  return text;
}

using FolderStep = std::function<void(const std::string& folder)>;

// One row: a command, how it is started, and what it must end with. "{d}" in the arguments and in
// the message stands for the row's own new folder. Every row also leaves the program's TMPDIR as
// empty as it found it.
struct Row {
  Row(std::string name, std::vector<std::string> arguments, int status, std::string err)
      : name(std::move(name)), arguments(std::move(arguments)), status(status),
        err(std::move(err)) {}
  Row& writingTo(Output o) { return output = o, *this; }
  Row& printing(std::string bytes) { return out = std::move(bytes), *this; }
  Row& sideGets(Side s, std::string bytes) { return side = s, sideBytes = std::move(bytes), *this; }
  Row& withoutTmpdir() { return tmpdirMissing = true, *this; }
  Row& limitedTo(rlim_t bytes) { return fileSizeLimit = bytes, *this; }
  Row& withoutOwnerOverride() { return ownerOverride = false, *this; }
  Row& before(FolderStep step) { return setup = std::move(step), *this; }
  Row& after(FolderStep step) { return check = std::move(step), *this; }

  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string err;  // a part of standard error; when empty, standard error must be empty
  std::string out;  // all of standard output
  Output output = Output::File;
  Side side = Side::None;
  std::string sideBytes;       // all that the side channel received
  bool tmpdirMissing = false;  // TMPDIR names a folder that does not exist
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ownerOverride = true;  // false: run without CAP_FOWNER
  FolderStep setup;  // prepares the row's folder
  FolderStep check;  // checks the files that the row leaves in its folder
};

// Checks that the file `name` in the folder holds exactly `bytes`.
FolderStep holds(const std::string& name, const std::string& bytes) {
  return [=](const std::string& folder) {
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(testsupport::fileExists(path)) << path;
    EXPECT_TRUE(contents(path) == bytes) << path << " holds other bytes";
  };
}

// Checks that the folder holds exactly `names`, in the order the folder lists them.
FolderStep leavesOnly(const std::vector<std::string>& names) {
  return [=](const std::string& folder) { EXPECT_EQ(entriesOf(folder), names) << folder; };
}

FolderStep writes(const std::string& name, const std::string& bytes) {
  return [=](const std::string& folder) {
    ASSERT_TRUE(testsupport::writeFileBytes(folder + "/" + name, bytesOf(bytes)));
  };
}

// Writes the file, then hands it to another user, keeping it writable for all.
FolderStep writesForAnotherOwner(const std::string& name, const std::string& bytes) {
  return [=](const std::string& folder) {
    constexpr uid_t kAnotherUser = 12345;
    writes(name, bytes)(folder);
    const std::string path = folder + "/" + name;
    ASSERT_EQ(chown(path.c_str(), kAnotherUser, kAnotherUser), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0) << std::strerror(errno);
  };
}

// Modification times long past, for a file whose time a row must leave as it was: one with a
// fraction of a second, which any write now changes, and one in whole seconds, which a file
// system that keeps only whole seconds could also give a write, so that comphost moves it for
// the call.
constexpr timespec kEarlierTime = {978307200, 123456789};  // 2001-01-01, a fraction of a second
constexpr timespec kEarlierWholeSecond = {978307200, 0};

FolderStep writesDated(const std::string& name, const std::string& bytes,
                       const timespec& time = kEarlierTime) {
  return [=](const std::string& folder) {
    writes(name, bytes)(folder);
    const timespec times[2] = {time, time};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0), 0);
  };
}

// Checks that the file holds exactly `bytes` and still has the time that writesDated gave it.
FolderStep holdsDated(const std::string& name, const std::string& bytes,
                      const timespec& time = kEarlierTime) {
  return [=](const std::string& folder) {
    holds(name, bytes)(folder);
    struct stat info {};
    ASSERT_EQ(stat((folder + "/" + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, time.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, time.tv_nsec);
  };
}

class ComphostRows : public Comphost {
 protected:
  // Runs one row in `folder` with a new empty folder as TMPDIR, and checks its ending.
  void runRow(const Row& row, const std::string& folder) {
    const testsupport::TempDir tmpdir;
    SCOPED_TRACE(row.name + ":" + shown(row.arguments));
    if (row.setup) row.setup(folder);
    Launch launch;
    for (const std::string& a : row.arguments) launch.arguments.push_back(inFolder(a, folder));
    launch.output = row.output;
    launch.side = row.side;
    launch.folder = folder;
    launch.tmpdir = row.tmpdirMissing ? tmpdir.path() + "/missing" : tmpdir.path();
    launch.fileSizeLimit = row.fileSizeLimit;
    launch.withoutOwnerOverride = !row.ownerOverride;
    const Outcome r = run(launch);

    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(inFolder(row.err, folder)), std::string::npos) << r.err;
    }
    EXPECT_TRUE(r.out == row.out) << "standard output: " << r.out.size() << " bytes, expected "
                                  << row.out.size();
    EXPECT_TRUE(r.side == row.sideBytes) << "side: " << r.side.size() << " bytes, expected "
                                         << row.sideBytes.size();
    EXPECT_EQ(entriesOf(tmpdir.path()), std::vector<std::string>()) << "left in TMPDIR";
    if (row.check) row.check(folder);
  }
};

TEST_F(ComphostRows, EachCommandEndsAsItsRowSays) {
  const std::string text = "row text";
  const std::string png = referencePng(text);
  const std::string earlier = referencePng("an earlier image");
  const std::vector<std::string> large = {"40", "3", "20", "72"};  // about 20 kB of PNG
  constexpr rlim_t kCut = 4096;                                  // a file-size limit below that
  const std::string cutText = "cut short";
  const auto withLarge = [&](std::vector<std::string> words) {
    words.insert(words.end(), large.begin(), large.end());
    return words;
  };
  const std::string brokenPipe = "cannot write standard output: Broken pipe";
  const std::string fullStdout = "cannot write standard output: No space left on device";

  const std::vector<Row> rows = {
      // Targets that are not regular files get what "-" gives, and nothing is read back.
      Row("a full device", {"file", text, "/dev/full"}, 1,
          "cannot write /dev/full: No space left on device"),
      Row("the zero device", {"file", text, "/dev/zero"}, 0, ""),
      Row("the null device", {"file", text, "/dev/null"}, 0, ""),
      Row("/dev/stdout into a pipe", {"file", text, "/dev/stdout"}, 0, "")
          .writingTo(Output::Pipe)
          .printing(png),
      Row("/dev/stdout into a closed pipe", {"file", text, "/dev/stdout"}, 1,
          "cannot write /dev/stdout: Broken pipe")
          .writingTo(Output::PipeWithoutReader),
      Row("a process substitution", {"file", text, kSidePath}, 0, "")
          .sideGets(Side::Descriptor, png),
      Row("a FIFO with a reader", {"file", text, std::string("{d}/") + kFifoName}, 0, "")
          .sideGets(Side::Fifo, png),
      Row("a folder", {"file", text, "{d}"}, 1, "cannot write {d}: Is a directory")
          .after(leavesOnly({})),
      Row("field to a full device", {"field", text, "/dev/full"}, 1,
          "cannot write /dev/full: No space left on device"),
      Row("field to /dev/stdout into a pipe", {"field", text, "/dev/stdout"}, 0, "")
          .writingTo(Output::Pipe)
          .printing(png),
      Row("field to a process substitution", {"field", text, kSidePath}, 0, "")
          .sideGets(Side::Descriptor, png),

      // A new PNG is told by the writing itself, and an earlier one is no new one.
      Row("rewriting an earlier PNG", {"file", text, "{d}/x.png"}, 0, "")
          .before(writes("x.png", earlier))
          .after(holds("x.png", png)),
      Row("writing nothing over an earlier PNG", {"file", "", "{d}/x.png"}, 1,
          "no PNG was written to {d}/x.png")
          .before(writesDated("x.png", earlier))
          .after(holdsDated("x.png", earlier)),
      Row("writing nothing over an earlier PNG dated in whole seconds", {"file", "", "{d}/x.png"},
          1, "no PNG was written to {d}/x.png")
          .before(writesDated("x.png", earlier, kEarlierWholeSecond))
          .after(holdsDated("x.png", earlier, kEarlierWholeSecond)),
      Row("rewriting an earlier PNG dated in whole seconds", {"file", text, "{d}/x.png"}, 0, "")
          .before(writesDated("x.png", earlier, kEarlierWholeSecond))
          .after(holds("x.png", png)),
      Row("rewriting another owner's PNG", {"file", text, "{d}/x.png"}, 0, "")
          .withoutOwnerOverride()
          .before(writesForAnotherOwner("x.png", earlier))
          .after(holds("x.png", png)),
      Row("writing nothing over another owner's PNG", {"file", "", "{d}/x.png"}, 1,
          "no PNG was written to {d}/x.png")
          .withoutOwnerOverride()
          .before(writesForAnotherOwner("x.png", earlier))
          .after(holds("x.png", earlier)),

      // field exits 0 only with a whole PNG.
      Row("field with a cut image", withLarge({"field", cutText, "-"}), 1,
          "Failed to write PNG image.")
          .writingTo(Output::Pipe)
          .limitedTo(kCut),

      // Arguments that are not valid UTF-8 are refused, naming the argument.
      Row("a path with a byte FF", {"file", "x", "{d}/l\xff.png"}, 2,
          "PATH is not valid UTF-8")
          .after(leavesOnly({})),
      Row("a text of 700 bytes FF", {"file", std::string(700, '\xff'), "{d}/x.png", "0", "3"}, 2,
          "TEXT is not valid UTF-8")
          .after(leavesOnly({})),
      Row("a text with an overlong slash", {"file", "a\xc0\xaf" "b", "{d}/x.png"}, 2,
          "TEXT is not valid UTF-8"),
      Row("a text with a surrogate", {"file", "\xed\xa0\x80", "{d}/x.png"}, 2,
          "TEXT is not valid UTF-8"),
      Row("a text beyond U+10FFFF", {"file", "\xf4\x90\x80\x80", "{d}/x.png"}, 2,
          "TEXT is not valid UTF-8"),
      Row("a text cut inside a character", {"field", "ab\xe2\x82", "{d}/x.png"}, 2,
          "TEXT is not valid UTF-8"),
      Row("field to an OUT with a byte FF", {"field", text, "{d}/o\xff.png"}, 2,
          "OUT is not valid UTF-8")
          .after(leavesOnly({})),
      Row("a library path with a byte FF", {"--library", "{d}/\xff/lib.lbs", "field", text, "-"},
          2, "--library is not valid UTF-8"),
      Row("valid UTF-8 everywhere", {"--library", "{d}/Bücher/lib.lbs", "field", text,
                                     "{d}/Grüße 🎉.png"}, 0, "")
          .before([](const std::string& folder) { mkdir((folder + "/Bücher").c_str(), 0700); })
          .after(holds("Grüße 🎉.png", png)),

      // Broken pipes and file-size limits end with a message and leave nothing.
      Row("field into a closed pipe", {"field", text, "-"}, 1, brokenPipe)
          .writingTo(Output::PipeWithoutReader),
      Row("file into a closed pipe", {"file", text, "-"}, 1, brokenPipe)
          .writingTo(Output::PipeWithoutReader),
      Row("field under a file-size limit", {"--library", "{d}/lib.lbs", "field", cutText,
                                            "{d}/o.png", "40", "3", "20", "72"}, 1,
          "Failed to write PNG image.")
          .limitedTo(kCut)
          .after(leavesOnly({})),
      Row("file to standard output under a file-size limit", withLarge({"file", cutText, "-"}), 1,
          "no PNG was written to standard output")
          .writingTo(Output::Pipe)
          .limitedTo(kCut),
      Row("field with a library needs no temporary folder",
          {"--library", "{d}/lib.lbs", "field", text, "{d}/o.png"}, 0, "")
          .withoutTmpdir()
          .after(holds("o.png", png)),
      Row("field without a library needs one", {"field", text, "{d}/o.png"}, 1,
          "cannot make a temporary folder")
          .withoutTmpdir()
          .after(leavesOnly({})),

      // Standard output that cannot be written, and numbers.
      Row("file to a full standard output", {"file", text, "-"}, 1, fullStdout)
          .writingTo(Output::Full),
      Row("field to a full standard output", {"field", text, "-"}, 1, fullStdout)
          .writingTo(Output::Full),
      Row("a blank before a number", {"file", text, "{d}/x.png", " 5"}, 2, "not a number:  5")
          .after(leavesOnly({})),
      Row("a blank after a number", {"file", text, "{d}/x.png", "5 "}, 2, "not a number: 5 ")
          .after(leavesOnly({})),
      Row("a number above 32 bits", {"file", text, "{d}/x.png", "2147483648"}, 2,
          "out of range: 2147483648"),
      Row("a number below 32 bits", {"field", text, "{d}/x.png", "2", "-2147483649"}, 2,
          "out of range: -2147483649"),
      Row("a number beyond 64 bits", {"file", text, "{d}/x.png", "99999999999999999999"}, 2,
          "out of range: 99999999999999999999"),
      Row("the largest number", {"file", text, "{d}/x.png", "2147483647"}, 0, "")
          .after(holds("x.png", png)),
      Row("the smallest number", {"file", text, "{d}/x.png", "-2147483648"}, 0, "")
          .after(holds("x.png", png)),
  };
  for (const Row& row : rows) {
    const testsupport::TempDir folder;
    runRow(row, folder.path());
  }
}

// ---- Calls stopped part-way -------------------------------------------------------------------

// Where a run is stopped: as it enters a system call on a file whose path ends in `name`: an
// open for reading or for writing, or the setting of its times. The call itself then runs.
enum class Call { OpenForReading, OpenForWriting, SetTimes };
struct Stop {
  std::string name;
  Call call;
};

// What the test does to the stopped run before letting it go on; `folder` is the row's folder.
using StopAction = std::function<void(pid_t child, const std::string& folder)>;

// One row: a command, where it is stopped, what is done there, and how it must end. "{d}" in the
// arguments and the message stands for the row's own new folder. Every row also leaves the
// program's TMPDIR empty and prints nothing.
struct StoppedRow {
  std::string name;
  std::vector<std::string> arguments;
  Stop stop;
  StopAction action;
  int status;
  std::string err;  // a part of standard error
  FolderStep setup;
  FolderStep check;
};

// The path at `address` in the stopped process `child`; empty when it cannot be read.
std::string pathIn(pid_t child, uint64_t address) {
  std::string path;
  constexpr size_t kMostBytes = 4096;
  while (path.size() < kMostBytes) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, child, address + path.size(), nullptr);
    if (errno != 0) return std::string();
    const char* bytes = reinterpret_cast<const char*>(&word);
    for (size_t i = 0; i < sizeof word; ++i) {
      if (bytes[i] == 0) return path;
      path += bytes[i];
    }
  }
  return std::string();
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void resetToDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

StopAction sending(int signal) {
  return [signal](pid_t child, const std::string&) { kill(child, signal); };
}

// Changes the middle byte of the file `name` in the row's folder, so that its chunk's CRC no
// longer matches while the signature and the end chunk stay.
StopAction spoiling(const std::string& name) {
  return [name](pid_t, const std::string& folder) {
    std::string bytes = contents(folder + "/" + name);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(testsupport::writeFileBytes(folder + "/" + name, bytesOf(bytes)));
  };
}

class ComphostStopped : public Comphost {
 protected:
  static constexpr int kCannotTrace = 126;  // how the child says that it may not be traced

  // Runs comphost traced with `tmpdir` as TMPDIR, stops it where `stop` says, does `action`
  // there, lets it go on untraced and answers how it ended; the status stays -1 when the stop was
  // never reached. Nothing when the system refuses the tracing.
  std::optional<Outcome> runStopped(const std::vector<std::string>& arguments, const std::string& tmpdir,
                     const Stop& stop, const std::function<void(pid_t)>& action) {
    const std::string outPath = streams.path() + "/stdout";
    const std::string errPath = streams.path() + "/stderr";
    std::vector<std::string> words = {COMPHOST};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(words);
    std::vector<std::string> variables = environmentWith(tmpdir);
    std::vector<char*> envp = pointersTo(variables);

    const pid_t child = fork();
    if (child == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
      for (int s : kDefaultedSignals) resetToDefault(s);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
      execve(COMPHOST, argv.data(), envp.data());
      _exit(127);
    }
    Outcome result;
    if (child < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return result;
    }
    int status = 0;
    waitpid(child, &status, 0);  // stopped at the start of the program
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotTrace) return std::nullopt;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool reached = false;
    int pending = 0;  // a signal the program got on the way, handed on
    while (!reached) {
      if (ptrace(PTRACE_SYSCALL, child, nullptr, pending) != 0) break;
      pending = 0;
      if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pending = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      Call call = Call::SetTimes;
      if (info.entry.nr == SYS_openat) {
        const bool writing = (info.entry.args[2] & O_ACCMODE) != O_RDONLY;
        call = writing ? Call::OpenForWriting : Call::OpenForReading;
      } else if (info.entry.nr != SYS_utimensat) {
        continue;
      }
      // Both calls take the path as their second argument.
      reached = call == stop.call && endsWith(pathIn(child, info.entry.args[1]), "/" + stop.name);
    }
    if (reached) {
      action(child);
      ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      result.status = waitForExit(child);
    } else {
      ADD_FAILURE() << "the run never reached its stop at " << stop.name;
      if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
      }
    }
    result.out = contents(outPath);
    result.err = contents(errPath);
    return result;
  }
};

// A signal in the middle of a call removes the private folder and any tempQRimage.png that the
// run made, and the program exits with 128 + the signal's number; bytes that are no whole PNG by
// the time comphost or the method reads them back are no PNG.
TEST_F(ComphostStopped, EachStoppedCallEndsAsItsRowSays) {
  const std::string text = "interrupted";
  const std::string earlier = referencePng("an earlier image");
  const Stop readBack{"tempQRimage.png", Call::OpenForReading};
  const FolderStep makeFifo = [](const std::string& folder) {
    ASSERT_EQ(mkfifo((folder + "/" + kFifoName).c_str(), 0600), 0);
  };
  std::vector<StoppedRow> rows = {
      {"field, the temporary file spoilt before its read-back",
       {"--library", "{d}/lib.lbs", "field", text, "{d}/o.png"}, readBack,
       spoiling("tempQRimage.png"), 1, "the value holds no whole PNG", nullptr, leavesOnly({})},
      {"file, the PNG spoilt before its read-back", {"file", text, "{d}/x.png"},
       {"x.png", Call::OpenForReading}, spoiling("x.png"), 1, "no PNG was written to {d}/x.png",
       nullptr, nullptr},
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = 128 + signal;
    const std::string name = ", signal " + std::to_string(signal);
    const std::vector<StoppedRow> interrupted = {
        {"field, its temporary file in the private folder" + name, {"field", text, "{d}/o.png"},
         readBack, sending(signal), status, "", nullptr, leavesOnly({})},
        {"field, its temporary file beside --library" + name,
         {"--library", "{d}/lib.lbs", "field", text, "{d}/o.png"}, readBack, sending(signal),
         status, "", nullptr, leavesOnly({})},
        {"file to standard output, its PNG on the way" + name, {"file", text, "-"},
         {"image.png", Call::OpenForReading}, sending(signal), status, "", nullptr, leavesOnly({})},
        {"file over an earlier PNG, its time moved for the call" + name,
         {"file", text, "{d}/x.png"}, {"x.png", Call::SetTimes}, sending(signal), status, "",
         writesDated("x.png", earlier, kEarlierWholeSecond),
         holdsDated("x.png", earlier, kEarlierWholeSecond)},
        {"file to a FIFO without a reader" + name,
         {"file", text, std::string("{d}/") + kFifoName}, {kFifoName, Call::OpenForWriting},
         sending(signal), status, "", makeFifo, leavesOnly({kFifoName})},
    };
    rows.insert(rows.end(), interrupted.begin(), interrupted.end());
  }
  for (const StoppedRow& row : rows) {
    SCOPED_TRACE(row.name + ":" + shown(row.arguments));
    const testsupport::TempDir folder;
    const testsupport::TempDir tmpdir;
    if (row.setup) row.setup(folder.path());
    std::vector<std::string> arguments;
    for (const std::string& a : row.arguments) arguments.push_back(inFolder(a, folder.path()));
    const std::optional<Outcome> stopped = runStopped(
        arguments, tmpdir.path(), row.stop, [&](pid_t child) { row.action(child, folder.path()); });
    if (!stopped) GTEST_SKIP() << "this system does not let a test trace the program (ptrace)";
    const Outcome& r = *stopped;
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(inFolder(row.err, folder.path())), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entriesOf(tmpdir.path()), std::vector<std::string>()) << "left in TMPDIR";
    if (row.check) row.check(folder.path());
  }
}

// ---- A file system with whole-second timestamps ----------------------------------------------

// Runs a command and answers its exit status and what it printed; -1 when it cannot be run.
int runTool(const std::vector<std::string>& command, std::string& printed) {
  std::string line;
  for (const std::string& w : command) {
    std::string quoted = w;
    for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 4) {
      quoted.replace(at, 1, "'\\''");
    }
    line += "'" + quoted + "' ";
  }
  line += "2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[512];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    printed.append(chunk, got);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An ext4 image with 128-byte inodes, which keep whole seconds only, loop-mounted at a folder;
// `why` says what failed when it could not be mounted.
class WholeSecondMount {
 public:
  explicit WholeSecondMount(const std::string& folder)
      : image_(folder + "/ext4.img"), point_(folder + "/mnt") {
    constexpr char kImageSize[] = "8M";
    std::string printed;
    if (mkdir(point_.c_str(), 0700) != 0 ||
        runTool({"truncate", "-s", kImageSize, image_}, printed) != 0 ||
        runTool({"mkfs.ext4", "-q", "-F", "-I", "128", image_}, printed) != 0 ||
        runTool({"mount", "-o", "loop", image_, point_}, printed) != 0) {
      why_ = "cannot loop-mount an ext4 image with 128-byte inodes: " + printed;
      return;
    }
    mounted_ = true;
  }
  ~WholeSecondMount() {
    std::string printed;
    if (mounted_ && runTool({"umount", point_}, printed) != 0) {
      ADD_FAILURE() << "umount " << point_ << ": " << printed;
    }
  }
  WholeSecondMount(const WholeSecondMount&) = delete;
  WholeSecondMount& operator=(const WholeSecondMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& point() const { return point_; }

 private:
  std::string image_;
  std::string point_;
  bool mounted_ = false;
  std::string why_;
};

// Sleeps to just after the start of the next second of the file system's clock, so that what a
// row writes right after falls in the same second as its setup.
void waitForANewSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  constexpr long kMargin = 20'000'000;  // ns: the coarse clock lags the precise one a little
  std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000L - now.tv_nsec + kMargin));
}

// On a file system with whole-second timestamps, writing the same path twice within one second
// is still two new PNGs, and a call that writes nothing is still no PNG.
TEST_F(ComphostRows, WholeSecondTimestampsTellEveryRewrite) {
  const WholeSecondMount mount(work.path());
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  const std::string text = "whole seconds";
  const std::string png = referencePng(text);
  const std::string earlier = referencePng("an earlier image");
  const std::vector<Row> rows = {
      Row("rewriting within the second", {"file", text, "{d}/x.png"}, 0, "")
          .before(writes("x.png", earlier))
          .after(holds("x.png", png)),
      Row("writing nothing within the second", {"file", "", "{d}/x.png"}, 1,
          "no PNG was written to {d}/x.png")
          .before(writes("x.png", earlier))
          .after(holds("x.png", earlier)),
      Row("writing nothing over a PNG of a whole second, its time given back",
          {"file", "", "{d}/x.png"}, 1, "no PNG was written to {d}/x.png")
          .before(writesDated("x.png", earlier, kEarlierWholeSecond))
          .after(holdsDated("x.png", earlier, kEarlierWholeSecond)),
      Row("rewriting another owner's PNG within the second", {"file", text, "{d}/x.png"}, 0, "")
          .withoutOwnerOverride()
          .before(writesForAnotherOwner("x.png", earlier))
          .after(holds("x.png", png)),
      Row("writing nothing over another owner's PNG within the second", {"file", "", "{d}/x.png"},
          1, "no PNG was written to {d}/x.png")
          .withoutOwnerOverride()
          .before(writesForAnotherOwner("x.png", earlier))
          .after(holds("x.png", earlier)),
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string folder = mount.point() + "/" + std::to_string(i);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    waitForANewSecond();
    runRow(rows[i], folder);
  }
}
}  // namespace
