// A new empty folder for one test, removed with everything in it when the object dies.
#ifndef TESTS_SUPPORT_TEMP_FOLDER_H
#define TESTS_SUPPORT_TEMP_FOLDER_H

#include <string>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to the file at `relative` inside the folder, making the folders on the way;
  // answers the file's path.
  std::string write(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

#endif
