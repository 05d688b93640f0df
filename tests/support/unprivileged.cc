/*
 * Runs a test body in a forked child, as uid 65534 when started by root, and reports its result
 * through the exit status.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace velto::testing {
namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

bool in_unprivileged_child(const std::filesystem::path& folder, const std::function<bool()>& body) {
  const bool root = ::geteuid() == 0;
  if (root && ::chown(folder.c_str(), kNobody, kNobody) != 0) return false;
  // Output still buffered at the fork would otherwise be written by both processes.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The user id goes last, because without root the groups can't be changed.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    const bool passed = body();
    std::fflush(nullptr);
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (root) (void)::chown(folder.c_str(), 0, 0);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velto::testing
