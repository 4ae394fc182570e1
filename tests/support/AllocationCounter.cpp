// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AllocationCounter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Replaces the C allocator and the global operator new and delete with versions that pass the work
// on to glibc's __libc_ functions. On a thread whose counting flag is set, an allocating call
// first adds one to a thread-local tally. CountAllocations zeroes the tally and sets the flag when
// built, and clears the flag when destroyed. The operators call __libc_malloc directly because
// going through the malloc defined here would count one new twice.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
void noteAllocation() {
  if (tCounting) ++tAllocations;
}
}  // namespace

namespace testsupport {
CountAllocations::CountAllocations() {
  // Counters on one thread share this tally: building a second restarts the count of the first,
  // and destroying either stops the counting for both.
  tAllocations = 0;
  tCounting = true;
}
CountAllocations::~CountAllocations() {
  tCounting = false;
}
long CountAllocations::count() const {
  return tAllocations;
}
}  // namespace testsupport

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
  // A resize counts as one allocation even if the block stays where it is.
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
  // A zero-byte new must still give a non-null pointer, which malloc(0) doesn't promise, so one
  // byte is requested.
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  // The scalar form does the counting, so an array new adds one, not two.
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
  // Blocks from __libc_malloc and __libc_memalign are both released this way, so the sized and
  // aligned forms below can ignore their extra arguments.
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
