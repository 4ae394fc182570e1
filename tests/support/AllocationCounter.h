// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counts heap allocations made on the calling thread while a counter lives.
//
// Linking the `thrummer_allocation_counter` object library into a test
// executable replaces the global operator new/delete and the C allocator
// (malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign), so every
// allocation path of the process is seen, the chain's own C calls and shared
// libraries included. Only the thread that made the counter counts: helper
// threads (the log relay, gtest) may allocate freely. Not for sanitizer
// builds, whose allocators the replacement would fight.

namespace testsupport {

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

  long count() const;
};

}  // namespace testsupport
