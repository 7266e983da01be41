// Runs a program of the build (tessaro-fetch) or of the system (curl,
// cert-to-efi-sig-list) as a child process and collects its exit code and
// output. The child is killed if the test dies first.
#pragma once

#include <string>
#include <vector>

namespace tessaro::testing {

struct CommandResult {
  int exit_code = -1;   // the exit status, or 128 + the signal that ended it
  std::string out;      // standard output
  std::string err;      // standard error
};

// argv[0] is the program's path. Standard input is /dev/null. Output goes
// through temporary files, so a large body cannot block the child.
CommandResult RunCommand(const std::vector<std::string> &argv);

}  // namespace tessaro::testing
