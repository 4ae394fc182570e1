// process() allocates nothing: every allocation path of this executable is
// counted while a block runs. The global operator new is replaced, and
// malloc/calloc/realloc/aligned_alloc of the statically linked code are
// wrapped by the linker (-Wl,--wrap), which catches direct C allocations in
// the chain's own code too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "DspTestSupport.h"

// The replacements below pair new with free() on purpose (both sides are ours).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
}  // namespace

extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __real_aligned_alloc(std::size_t, std::size_t);
void* __wrap_malloc(std::size_t n) {
  note();
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  note();
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  note();
  return __real_realloc(p, n);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t n) {
  note();
  return __real_aligned_alloc(alignment, n);
}
}

void* operator new(std::size_t n) {
  note();
  if (void* p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note();
  return __real_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
  note();
  const std::size_t align = static_cast<std::size_t>(a);
  if (void* p = __real_aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

TEST(DSPChainAllocationTest, TheCounterSeesAnAllocation) {
  counting = true;
  allocations = 0;
  auto* probe = new std::vector<int>(100);
  counting = false;
  delete probe;
  EXPECT_GE(allocations.load(), 1);
}

TEST(DSPChainAllocationTest, ProcessNeverAllocatesWhateverTheSettingsAndSignal) {
  audio::DSPChain chain;
  chain.setBandGains(dsptest::kZigZagGainsDB);
  std::vector<float> samples = dsptest::noise(4 * 4096, 2.0f);
  samples[5] = std::numeric_limits<float>::quiet_NaN();
  samples[9] = std::numeric_limits<float>::infinity();

  counting = true;
  allocations = 0;
  for (bool eq : {false, true}) {
    for (std::int64_t channels : {1, 2, 4}) {
      chain.eqEnabled = eq;
      chain.targetGain = eq ? 3.0f : std::numeric_limits<float>::quiet_NaN();
      chain.process(samples.data(), 4096 * 2 / channels, channels);
      chain.process(samples.data(), 1, channels);
    }
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
