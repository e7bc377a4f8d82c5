#include "data/bus_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace mirta {
namespace {

// More than the files of a few index directories at once; beyond it a mapping goes
// unguarded rather than failing.
constexpr int kSlots = 4096;

struct Slot {
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};  // 0 while the slot is free
  std::atomic<bool> damaged{false};
};

Slot slots[kSlots];
struct sigaction previous_action;
std::once_flag installed;

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (end == 0 || address < slot.start.load(std::memory_order_relaxed) || address >= end)
      continue;
    const auto page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    slot.damaged.store(true, std::memory_order_release);
    return;  // the read runs again and finds zeros
  }
  // Not an index mapping: what would have happened without us.
  if (previous_action.sa_flags & SA_SIGINFO) {
    previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal_number);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);  // the fault repeats with the default action
}

void install() {
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

BusGuard::BusGuard(const std::byte* start, size_t size) {
  if (size == 0) return;
  std::call_once(installed, install);
  for (int i = 0; i < kSlots; ++i) {
    uintptr_t free = 0;
    // Claim the slot with a placeholder end, then publish the real range.
    if (!slots[i].end.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
    slots[i].damaged.store(false, std::memory_order_relaxed);
    slots[i].start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_relaxed);
    slots[i].end.store(reinterpret_cast<uintptr_t>(start) + size, std::memory_order_release);
    slot_ = i;
    return;
  }
}

void BusGuard::release() {
  if (slot_ >= 0) slots[slot_].end.store(0, std::memory_order_release);
  slot_ = -1;
}

bool BusGuard::damaged() const {
  return slot_ >= 0 && slots[slot_].damaged.load(std::memory_order_acquire);
}

}  // namespace mirta
