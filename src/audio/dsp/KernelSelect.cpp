#include "audio/dsp/ChainKernel.h"

namespace audio::dsp {

#if defined(THRUMMER_DSP_HAVE_AVX2)
// ChainKernelAvx2.cpp: the only function built for AVX2 that is visible
// outside that file, called only once the CPU has said it has AVX2.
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

Kernel bestKernel() noexcept {
  if (Kernel k = avx2KernelIfSupported()) return k;
  return &processPortable;
}

const char* kernelName(Kernel kernel) noexcept {
  if (kernel == &processPortable) return "portable";
  if (kernel != nullptr && kernel == avx2KernelIfSupported()) return "avx2";
  return "unknown";
}

}  // namespace audio::dsp
