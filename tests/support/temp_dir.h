// Files and folders for tests: a temporary folder removed with everything in it, whole-file
// reads and writes, and a scoped change of the working folder.
#ifndef TESTSUPPORT_TEMP_DIR_H
#define TESTSUPPORT_TEMP_DIR_H

#include <optional>
#include <string>

#include "png_chunks.h"

namespace testsupport {

// A new empty folder under $TMPDIR (or /tmp), made with mkdtemp; removed recursively when the
// object goes. Throws std::runtime_error when the folder cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const;
  // Writes `bytes` to the file at `relative` inside the folder, making the folders on the way;
  // answers the file's path. Throws std::runtime_error when it cannot be written.
  std::string write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

// The whole content of a file; none when it cannot be read.
std::optional<Bytes> readFileBytes(const std::string& path);
// Creates or replaces a file with `bytes`; false when it cannot be written.
bool writeFileBytes(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

// Makes `folder` the working folder for the object's life, then goes back. Throws
// std::runtime_error when the change fails.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& folder);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport

#endif
