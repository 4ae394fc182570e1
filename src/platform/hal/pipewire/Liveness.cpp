// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hal/pipewire/Liveness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/hal/pipewire/PipeWireHardware.h"

namespace hal::pipewire {

namespace {

// Makes the shared liveness page on first use and hands out its address and descriptor. The local
// static in shared() runs make() once even when threads race for it, and a failed attempt is kept
// as a null page and -1, with no retry. Nothing here unmaps the page or closes the descriptor once
// made, so both stay good until the process ends.
struct Shared {
  int fd = -1;
  LivenessPage* page = nullptr;
};

// Kept apart from the static in shared(), so that livenessPageIfMade() can look without setting
// off the system calls of make().
std::atomic<LivenessPage*> made{nullptr};

Shared make() {
  Shared shared;
  const int fd = ::memfd_create("thrummer-liveness", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return shared;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = pageSize > 0 ? std::size_t(pageSize) : 4096;
  // Sealed at its size: the guardian maps what we map, and neither can
  // shrink it under the other.
  if (::ftruncate(fd, off_t(size)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return shared;
  }
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return shared;
  }
  shared.fd = fd;
  shared.page = new (memory) LivenessPage;
  // Pairs with the acquire load in livenessPageIfMade(): a thread that sees the pointer also sees
  // the counters constructed.
  made.store(shared.page, std::memory_order_release);
  return shared;
}

const Shared& shared() {
  static const Shared instance = make();
  return instance;
}

}  // namespace

LivenessPage* livenessPage() {
  return shared().page;
}
int livenessFd() {
  return shared().fd;
}
LivenessPage* livenessPageIfMade() {
  return made.load(std::memory_order_acquire);
}

void livenessBeat() {
  if (LivenessPage* page = livenessPage()) page->mainBeats.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t livenessTakeovers() {
  LivenessPage* page = livenessPage();
  return page != nullptr ? page->takeovers.load(std::memory_order_acquire) : 0;
}

}  // namespace hal::pipewire
