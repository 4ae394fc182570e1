#include "audio/dsp/ChainKernel.h"

namespace audio::dsp {

#if !defined(THRUMMER_DSP_HAVE_AVX2)
Kernel avx2KernelIfSupported() noexcept { return nullptr; }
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
