// A scratch folder for one test, and the file reads and writes the tests of
// the command-line programs make in it (CA files, bodies written with -o).
#pragma once

#include <filesystem>
#include <string>

namespace tessaro::testing {

// A fresh folder under the temporary directory, named after Tag, removed
// with everything in it when the test ends, pass or fail.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &tag = "tessaro-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  // Writes Content, byte for byte, to the file Name in the folder (replacing
  // it); the file's path.
  std::string Write(const std::string &name, const std::string &content) const;

 private:
  std::filesystem::path path_;
};

// Every byte of the file; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path &path);

}  // namespace tessaro::testing
