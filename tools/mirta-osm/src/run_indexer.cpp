/*
 * Finds the mirta-index program and runs it as a child process. The command-line layout comes from
 * index_command, which main also uses to print the command when indexing is not requested.
 */
#include "run_indexer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace mirta::osm {
namespace fs = std::filesystem;
namespace {

bool executable(const fs::path& path) {
  // The directory check is needed because directories usually carry execute permission.
  return ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path);
}

}  // namespace

// An explicit path is checked alone, with no fallback. Otherwise the program looks beside its own
// executable, then on PATH.
Result<std::string> find_mirta_index(const std::string& explicit_path) {
  if (!explicit_path.empty()) {
    if (executable(explicit_path)) return explicit_path;
    return Error::not_found("mirta-index not found at " + explicit_path);
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = self.parent_path();
    // Installed side by side, or this build tree's tools/mirta-index/ (and a build/ root).
    for (const fs::path& candidate :
         {dir / "mirta-index", dir.parent_path() / "mirta-index" / "mirta-index",
          dir.parent_path().parent_path() / "mirta-index"}) {
      if (executable(candidate)) return candidate.string();
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "mirta-index";
      // Empty PATH entries, such as from "::" or a trailing colon, are skipped.
      if (!rest.substr(0, colon).empty() && executable(candidate)) return candidate.string();
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return Error::not_found(
      "mirta-index not found beside mirta-osm or on PATH; name it with --mirta-index");
}

std::vector<std::string> index_command(const std::string& program, const std::string& docs_path,
                                       const std::string& index_dir, const std::string& label) {
  return {program,          "--input", docs_path, "--output", index_dir, "--with-index-files",
          "--source-label", label};
}

// posix_spawn does not search PATH, so argv[0] must be a path to the program, as find_mirta_index
// returns.
Result<void> run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child starts with no signal blocked: our staging directory's watcher blocks
  // the stop signals in this thread, and a spawned program would inherit that.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) return Error::from_errno(err).context("Failed to start " + argv[0]);
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the child's status is not lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::from_errno(errno).context("Failed to wait for " + argv[0]);
  }
  // Only a normal exit with status 0 succeeds; anything else reports the exit status or the signal
  // that ended the child.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : "signal " + std::to_string(WTERMSIG(status));
  return Error(argv[0] + " failed with " + how);
}

}  // namespace mirta::osm
