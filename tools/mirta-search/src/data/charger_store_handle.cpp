/*
 * Keeps the served charger store in step with the overlay file on disk by comparing the file's
 * stat identity and reloading on a change. `watch` records the path and the identity the current
 * store came from, then starts a thread running `run`, which wakes each second to call
 * `check_now`. The destructor sets `stopping_` under `mutex_` and notifies, so the thread leaves
 * its wait and can be joined.
 */
#include "data/charger_store_handle.h"

#include <sys/stat.h>

#include <chrono>

#include "log/log.h"

namespace mirta {
namespace {

constexpr auto kCheckInterval = std::chrono::seconds(1);

}  // namespace

std::optional<FileIdentity> overlay_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity::of(st);
}

ChargerStoreHandle::~ChargerStoreHandle() {
  if (!watcher_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

void ChargerStoreHandle::watch(std::string path, FileIdentity identity) {
  path_ = std::move(path);
  seen_ = identity;
  watcher_ = std::thread([this] { run(); });
}

bool ChargerStoreHandle::check_now() {
  std::lock_guard lock(check_mutex_);
  const std::optional<FileIdentity> now = overlay_identity(path_);
  // A file being replaced may be missing for a moment: wait for the new one.
  if (!now || *now == seen_) return false;
  // Updated before the load, so a file that fails to load is not retried each second, only once it
  // changes again.
  seen_ = *now;
  Result<ChargerStore> store = ChargerStore::load(path_);
  if (!store) {
    std::string message = "Failed to reload the charger overlay, keeping the current one: ";
    for (const std::string& m : store.error().chain()) message += m + ": ";
    message.resize(message.size() - 2);
    log::emit(log::Level::kError, log::kTarget, message);
    return false;
  }
  set(std::make_shared<const ChargerStore>(std::move(store).value()));
  return true;
}

void ChargerStoreHandle::run() {
  std::unique_lock lock(mutex_);
  // The lock is dropped around `check_now` so the destructor can set `stopping_` while a slow
  // reload runs.
  while (!wake_.wait_for(lock, kCheckInterval, [this] { return stopping_; })) {
    lock.unlock();
    check_now();
    lock.lock();
  }
}

}  // namespace mirta
