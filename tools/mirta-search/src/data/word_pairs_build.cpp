#include "data/word_pairs_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/scope_exit.h"
#include "base/utf8.h"
#include "data/index_build_files.h"
#include "index_format/lexical_bucket_format.h"
#include "index_format/token_dictionary_format.h"
#include "index_format/word_pairs_format.h"
#include "index_format/word_positions_format.h"
#include "log/log.h"
#include "token_dictionary/word_pairs_writer.h"

namespace mirta {

using namespace index_format;

Result<bool> build_missing_word_pairs(IndexView& view,
                                      const std::function<std::optional<Error>()>& check) {
  const std::string dir = view.lexical_bucket_dir();
  const std::string path = in_dir(dir, kWordPairsFileName);
  const std::string dict_path = in_dir(dir, kTokenDictionaryFileName);
  const std::string pos_path = in_dir(dir, kWordPositionsFileName);
  if (view.exists(path) || !view.exists(dict_path) || !view.exists(pos_path)) return false;

  std::vector<std::shared_ptr<const MappedFile>> held;
  token_dictionary::WordPairSources sources;
  for (const auto& [name, bytes] :
       {std::pair{&dict_path, &sources.dictionary}, std::pair{&pos_path, &sources.positions}}) {
    auto file = map_file(view, *name);
    if (!file) return std::move(file).error();
    *bytes = (*file)->bytes();
    held.push_back(std::move(*file));
  }
  for (uint32_t b = 0; b < kLexicalBucketCount; ++b) {
    const std::string bin = in_dir(dir, lexical_bucket_file_name(b));
    if (!view.exists(bin)) continue;
    auto file = map_file(view, bin);
    if (!file) return std::move(file).error();
    sources.buckets[b] = (*file)->bytes();
    held.push_back(std::move(*file));
  }

  // Named as the dictionary's own partial files are, so that a build killed midway is
  // cleaned up the same way.
  static std::atomic<uint64_t> counter{0};
  const std::string temp = view.relative(path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter.fetch_add(1)));
  if (view.dir_fd() < 0) return Error::from_errno(view.dir_errno()).context("open index directory");
  const int fd =
      ::openat(view.dir_fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno).context("create " + lossy_utf8(path));
  FileHandle file(fd);
  bool named = false;
  const ScopeExit unlink_unless_named([&] {
    if (!named) ::unlinkat(view.dir_fd(), temp.c_str(), 0);
  });

  if (auto r = token_dictionary::write_word_pairs(sources, fd, check); !r) {
    if (auto stop = check()) return std::move(*stop);
    return std::move(r).error().context("write " + lossy_utf8(path));
  }
  for (const auto& f : held) {
    if (f->damaged()) return Error("an index file was cut short while read");
  }
  // On disk before it is named: a crash must not leave a named file cut short.
  if (::fdatasync(file.fd()) != 0 || ::close(file.release()) != 0)
    return Error::from_errno(errno).context("write " + lossy_utf8(path));
  if (auto stop = check()) return std::move(*stop);
  if (::renameat(view.dir_fd(), temp.c_str(), view.dir_fd(), view.relative(path).c_str()) != 0)
    return Error::from_errno(errno).context("rename into " + lossy_utf8(path));
  named = true;
  return true;
}

std::optional<bool> add_missing_word_pairs(IndexView& view,
                                           const std::function<std::optional<Error>()>& check) {
  const std::string dir = lossy_utf8(view.lexical_bucket_dir());
  const auto start = std::chrono::steady_clock::now();
  auto built = build_missing_word_pairs(view, check);
  if (built) {
    if (*built) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", took.count());
      log::info("Word pairs built", {{"dir", dir}, {"seconds", seconds}});
    }
    return *built;
  }
  if (check()) return std::nullopt;
  std::string message = "Failed to build the word pairs, searching without them: ";
  for (const std::string& m : built.error().chain()) message += m + ": ";
  message.resize(message.size() - 2);
  log::emit(log::Level::kError, log::kTarget, message, {{"dir", dir}});
  return false;
}

}  // namespace mirta
