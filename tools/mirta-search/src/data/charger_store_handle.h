// ChargerStoreHandle: the charger store currently served, replaced whole when the
// overlay file is replaced. Calls take the store they started with and finish on it;
// later calls see the new one; an old store is freed when its last call ends. With
// `watch`, a background thread checks the file at most once a second and swaps in
// each valid replacement. Safe from any number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "data/charger_store.h"
#include "data/mapped_index_files.h"

namespace mirta {

class ChargerStoreHandle {
 public:
  explicit ChargerStoreHandle(std::shared_ptr<const ChargerStore> store)
      : store_(std::move(store)) {}
  ~ChargerStoreHandle();
  ChargerStoreHandle(const ChargerStoreHandle&) = delete;
  ChargerStoreHandle& operator=(const ChargerStoreHandle&) = delete;

  std::shared_ptr<const ChargerStore> get() const { return store_.load(); }
  void set(std::shared_ptr<const ChargerStore> store) { store_.store(std::move(store)); }

  // Starts watching `path`, from which the current store was loaded when the file had
  // `identity`. A replaced file (other device, inode, size or mtime) is loaded in the
  // background: a success is swapped in (the loader logs its record count), a failure
  // is logged as an ERROR and the current store keeps serving. Once only.
  void watch(std::string path, FileIdentity identity);

  // Checks the file once, as the watcher does each second; returns whether a new store
  // was swapped in. For tests and the watcher's own loop.
  bool check_now();

 private:
  void run();

  std::atomic<std::shared_ptr<const ChargerStore>> store_;
  std::string path_;
  // Serialises checks: the watcher's and any caller's.
  std::mutex check_mutex_;
  FileIdentity seen_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

// The identity of the file at `path` now, or nullopt when it cannot be read.
std::optional<FileIdentity> overlay_identity(const std::string& path);

}  // namespace mirta
