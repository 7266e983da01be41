/*
 * Runs a child with its output sent to two temporary files, waits for it to end, and only then
 * reads the files back and removes them. The files are opened before the fork so that the child
 * inherits their descriptors. When no child could be started, the exit code keeps its initial -1.
 */
#include "support/command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tessaro::testing {

namespace {

std::string TakeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path.c_str());
  return text;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string> &argv) {
  CommandResult result;
  char out_path[] = "/tmp/tessaro-command-out-XXXXXX";
  char err_path[] = "/tmp/tessaro-command-err-XXXXXX";
  int out_fd = ::mkstemp(out_path);
  int err_fd = ::mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0 || argv.empty()) {
    if (out_fd >= 0) ::close(out_fd), ::unlink(out_path);
    if (err_fd >= 0) ::close(err_fd), ::unlink(err_path);
    return result;
  }
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execv(args[0], args.data());
    // Standard error is the temporary file by now, so this message reaches the caller in
    // result.err, together with exit code 127.
    std::fprintf(stderr, "exec %s failed\n", args[0]);
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with status 3 gives 3; a child ended by SIGKILL, signal 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = TakeFile(out_path);
  result.err = TakeFile(err_path);
  return result;
}

}  // namespace tessaro::testing
