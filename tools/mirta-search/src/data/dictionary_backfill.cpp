/*
 * Brings the current index's token dictionary, adjacent-word and word-pair files up to date on a
 * background thread at lowered priority. `run` calls `check_now`, then waits a second or until the
 * destructor sets `stopping_`. `check_now` opens a view of the index, removes partial files of
 * interrupted builds, builds what is missing and keeps the view in `done_`, so later checks do
 * nothing while that index stays current. Each build is given a callback that stops it once the
 * service stops or the index is replaced.
 */
#include "data/dictionary_backfill.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "base/utf8.h"
#include "data/adjacent_words_build.h"
#include "data/dictionary_build.h"
#include "data/index_build_files.h"
#include "data/word_pairs_build.h"
#include "log/log.h"

namespace mirta {
namespace {

constexpr auto kLookInterval = std::chrono::seconds(1);
// Calls go first: the build takes what the workers leave.
constexpr int kBuildNiceness = 10;

constexpr const char* kReplaced = "the index was replaced while its token dictionary was built";
constexpr const char* kStopping = "the service is stopping";

}  // namespace

DictionaryBackfill::DictionaryBackfill(std::string docs_path, std::string text_path,
                                       std::string lexical_bucket_dir,
                                       index_format::SearchDocLayout docs_layout,
                                       std::shared_ptr<IndexFileCache> file_cache)
    : docs_path_(std::move(docs_path)),
      text_path_(std::move(text_path)),
      lexical_bucket_dir_(std::move(lexical_bucket_dir)),
      docs_layout_(docs_layout),
      file_cache_(std::move(file_cache)) {}

DictionaryBackfill::~DictionaryBackfill() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DictionaryBackfill::start() {
  thread_ = std::thread([this] { run(); });
}

bool DictionaryBackfill::stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

DictionaryBackfill::Outcome DictionaryBackfill::check_now() {
  const std::lock_guard lock(check_mutex_);
  // `done_` holds the last view handled, whether its build succeeded or failed, so a failed build
  // is not retried until the index is replaced.
  if (done_ && done_->is_current()) return Outcome::kNothingToDo;
  done_.reset();
  IndexView view = file_cache_->view(docs_path_, text_path_, lexical_bucket_dir_, docs_layout_);
  // No index directory just now (mid-swap, or not there yet): look again later.
  if (view.dir_fd() < 0) return Outcome::kNothingToDo;
  // Stopping is checked before replacement, so a build stopped for both reasons reports
  // `kStopping`.
  const auto check = [&]() -> std::optional<Error> {
    if (stopping()) return Error(kStopping);
    if (!view.is_current()) return Error(kReplaced);
    return std::nullopt;
  };
  const std::string dir = lossy_utf8(view.lexical_bucket_dir());
  // Before any of the builds below: each names its partial files alike.
  if (const size_t removed = remove_interrupted_builds(view); removed > 0) {
    log::info("Removed the partial token dictionaries of interrupted builds",
              {{"dir", dir}, {"files", std::to_string(removed)}});
  }
  const bool build = !view.exists(token_dictionary_path(view));
  if (build) {
    log::info("Building the token dictionary in the background", {{"dir", dir}});
    const auto start = std::chrono::steady_clock::now();
    auto built = build_token_dictionary(view, check);
    if (built) {
      log::info("Token dictionary built", {{"dir", dir}, {"seconds", seconds_since(start)}});
    } else {
      // A stop is not logged as an error; it ends the check as abandoned.
      if (stopping()) return Outcome::kAbandoned;
      log::emit(log::Level::kError, log::kTarget,
                failure_text("Failed to build the token dictionary, searching without it: ",
                             built.error()),
                {{"dir", dir}});
      // A failure after a replacement is abandoned rather than recorded, so `run` looks at the new
      // index at once.
      if (!view.is_current()) return Outcome::kAbandoned;
      done_.emplace(std::move(view));
      return Outcome::kFailed;
    }
  }
  // An index of an older mirta-index has the dictionary without the files added since.
  const std::optional<bool> adjacent = add_missing_adjacent_words(view, check);
  // nullopt means the step was stopped by `check`; true means it added files.
  if (!adjacent) return Outcome::kAbandoned;
  const std::optional<bool> pairs = add_missing_word_pairs(view, check);
  if (!pairs) return Outcome::kAbandoned;
  done_.emplace(std::move(view));
  // `kBuilt` when any of the three steps wrote something.
  return build || *adjacent || *pairs ? Outcome::kBuilt : Outcome::kNothingToDo;
}

void DictionaryBackfill::run() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBuildNiceness);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    // An abandoned build means a new index: look at it at once.
    while (check_now() == Outcome::kAbandoned && !stopping()) {
    }
    lock.lock();
    // The destructor's notify ends this wait early.
    wake_.wait_for(lock, kLookInterval, [this] { return stopping_; });
  }
}

}  // namespace mirta
