// Gives an index without a token dictionary one: a background thread looks at the
// served index at start and then once a second, and when the index directory lacks the
// dictionary it builds it with its word positions (data/dictionary_build.h) while calls
// go on answering without it; an index that has the dictionary but not the adjacent words
// or word pairs files (mirta-index of before them) gets those the same way. Requests pick
// the files up once they are renamed into place. Each index directory is tried once: a failure is
// logged as an ERROR and the index is served without the dictionary, and an index swapped in by
// rename starts its own build, the one in progress on the old index being abandoned. Partial files
// of builds whose process was killed are removed before a build. The thread runs at a lower
// priority than the workers. Destruction stops a build in progress and removes its
// partial files. Thread-safe.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "data/mapped_index_files.h"

namespace mirta {

class DictionaryBackfill {
 public:
  DictionaryBackfill(std::string docs_path, std::string text_path, std::string lexical_bucket_dir,
                     index_format::SearchDocLayout docs_layout,
                     std::shared_ptr<IndexFileCache> file_cache);
  ~DictionaryBackfill();
  DictionaryBackfill(const DictionaryBackfill&) = delete;
  DictionaryBackfill& operator=(const DictionaryBackfill&) = delete;

  // Starts the background thread. Once only.
  void start();

  enum class Outcome { kNothingToDo, kBuilt, kFailed, kAbandoned };
  // One look as the thread takes it, building when needed; for tests and the thread.
  Outcome check_now();

 private:
  void run();
  bool stopping() const;

  const std::string docs_path_;
  const std::string text_path_;
  const std::string lexical_bucket_dir_;
  const index_format::SearchDocLayout docs_layout_;
  const std::shared_ptr<IndexFileCache> file_cache_;
  // Serialises looks: the thread's and any caller's.
  std::mutex check_mutex_;
  // The directory last looked at, while it is still the served one: it has its
  // dictionary or was tried. Dropped once swapped out, so that its files can go.
  std::optional<IndexView> done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirta
