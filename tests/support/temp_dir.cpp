/*
 * Gives tests files and folders whose lifetime follows scoped objects. Constructors and
 * `TempDir::write` throw on failure, while the free functions report it in their result and the
 * destructors never throw.
 */
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Takes the reason from `errno`, so it suits only calls that set it on failure.
std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + strerror(errno));
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made in the root.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qrtest-XXXXXX";
  // mkdtemp overwrites the X's in place and needs a writable, null-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw systemError("mkdtemp " + pattern);
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path target = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  // A failed open leaves the stream failed, so the check below covers it too.
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target.string();
}

std::optional<Bytes> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool writeFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

// The old folder is saved before the change. If chdir fails, the destructor does not run and there
// is nothing to undo.
ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& folder)
    : previous_(std::filesystem::current_path().string()) {
  if (chdir(folder.c_str()) != 0) throw systemError("chdir " + folder);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  // Going back to a folder that existed a moment ago; nothing sensible is left to do if it
  // has gone.
  if (chdir(previous_.c_str()) != 0) perror("chdir back");
}

}  // namespace testsupport
