// Counts heap allocations made on the calling thread while render() runs, with
// replaced global allocation functions (operator new and the C allocator).

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "audio/RTContext.h"
#include "audio/RTContextTestBuffers.h"
#include "audio/RealtimeLog.h"
#include "platform/log/Log.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// Only the thread under test counts; the relay thread may allocate freely.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
void noteAllocation() {
  if (tCounting) ++tAllocations;
}

struct CountAllocations {
  CountAllocations() {
    tAllocations = 0;
    tCounting = true;
  }
  ~CountAllocations() { tCounting = false; }
  long count() const { return tAllocations; }
};
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  noteAllocation();
  return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  noteAllocation();
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : ENOMEM;
}
void free(void* pointer) {
  __libc_free(pointer);
}
}

void* operator new(std::size_t size) {
  noteAllocation();
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation();
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  noteAllocation();
  if (void* p = __libc_memalign(std::size_t(alignment), size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* p) noexcept {
  __libc_free(p);
}
void operator delete[](void* p) noexcept {
  __libc_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  __libc_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  __libc_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  __libc_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  __libc_free(p);
}

namespace {

using audio::testing::BufferSpec;
using audio::testing::TestBufferList;

TEST(RTContextAllocation, TheCounterSeesAllocations) {
  CountAllocations counter;
  delete new int(1);
  std::free(std::malloc(16));
  EXPECT_EQ(counter.count(), 2);
}

TEST(RTContextAllocation, RenderNeverAllocatesNotEvenForTheFirstCallbackLine) {
  auto capture = std::make_shared<logging::CaptureSink>();
  logging::setSink(capture);
  auto dsp = std::make_shared<audio::DSPChain>();
  dsp->eqEnabled = true;
  dsp->targetGain = 2.5f;
  const double rock[10] = {5, 4, 3, 1, -1, -1, 1, 3, 4, 4};
  dsp->setBandGains(rock);

  TestBufferList input({BufferSpec::frames(2, 512), BufferSpec::frames(2, 512)});
  TestBufferList interleaved({BufferSpec::frames(2, 512)});
  TestBufferList planar({BufferSpec::frames(1, 512), BufferSpec::frames(1, 512)});
  TestBufferList empty({});
  input.fillDistinct();
  audio::RTContext stereo(dsp, 8192, 2, {2, true});
  audio::RTContext split(dsp, 8192, 1, {2, false});

  long allocations = 0;
  {
    CountAllocations counter;
    for (int call = 0; call < 1200; ++call) {  // past the peak-measuring calls
      stereo.render(input.list(), interleaved.list());
      split.render(input.list(), planar.list());
    }
    stereo.render(empty.list(), interleaved.list());
    stereo.render(nullptr, nullptr);
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0);

  audio::RealtimeLog::flush();
  EXPECT_EQ(capture->messages().size(), 2u);  // and the lines were still written
  logging::setSink(nullptr);
}

}  // namespace
