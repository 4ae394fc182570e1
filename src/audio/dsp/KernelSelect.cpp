// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/dsp/ChainKernel.h"

namespace audio::dsp {

// ChainKernelAvx2.cpp and ChainKernelAvx512.cpp: the only functions built for
// those instruction sets that are visible outside their files, called only
// once the CPU (and the operating system, for the wider registers) has said
// it supports them. ChainKernelNeon.cpp needs no such check: Advanced SIMD
// is part of the AArch64 base architecture, so its build decides.
#if defined(THRUMMER_DSP_HAVE_AVX2)
void processAvx2(const KernelBlock& block) noexcept;

Kernel avx2KernelIfSupported() noexcept {
  __builtin_cpu_init();  // may run before the constructors that normally do it
  return __builtin_cpu_supports("avx2") ? &processAvx2 : nullptr;
}
#else
Kernel avx2KernelIfSupported() noexcept {
  return nullptr;
}
#endif

#if defined(THRUMMER_DSP_HAVE_AVX512)
void processAvx512(const KernelBlock& block) noexcept;

Kernel avx512KernelIfSupported() noexcept {
  __builtin_cpu_init();
  const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                         __builtin_cpu_supports("avx512vl");
  return supported ? &processAvx512 : nullptr;
}
#else
Kernel avx512KernelIfSupported() noexcept {
  return nullptr;
}
#endif

#if defined(THRUMMER_DSP_HAVE_NEON)
void processNeon(const KernelBlock& block) noexcept;

Kernel neonKernelIfSupported() noexcept {
  return &processNeon;
}
#else
Kernel neonKernelIfSupported() noexcept {
  return nullptr;
}
#endif

Kernel bestKernel() noexcept {
  if (Kernel k = neonKernelIfSupported()) return k;
  if (Kernel k = avx512KernelIfSupported()) return k;
  if (Kernel k = avx2KernelIfSupported()) return k;
  return &processPortable;
}

const char* kernelName(Kernel kernel) noexcept {
  if (kernel == &processPortable) return "portable";
  if (kernel != nullptr && kernel == avx2KernelIfSupported()) return "avx2";
  if (kernel != nullptr && kernel == avx512KernelIfSupported()) return "avx512";
  if (kernel != nullptr && kernel == neonKernelIfSupported()) return "neon";
  return "unknown";
}

}  // namespace audio::dsp
