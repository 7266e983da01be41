/*
 * Makes a uniquely named temporary folder for a test, writes and reads files byte for byte, and
 * deletes the folder with its owner.
 */
#include "support/scratch_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tessaro::testing {

ScratchDir::ScratchDir(const std::string &tag) {
  // mkdtemp replaces the X characters in place, so path_ is taken from the buffer afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
  // A test without its folder would write elsewhere: stop here instead.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string &name, const std::string &content) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  return file.string();
}

std::string ReadFileBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tessaro::testing
