// SPDX-License-Identifier: GPL-3.0-or-later
#include "render/FloatFrames.h"

#include <limits>

namespace render {

namespace {

// Moves whole frames between a libsndfile handle and float buffers, either as raw bytes or through
// libsndfile's conversion. holdsHostFloat decides which, once at construction, from the file's
// encoding and byte order; read and write then both follow raw_. The handle is borrowed and is not
// closed here.
bool holdsHostFloat(SNDFILE* file) {
  if constexpr (!std::numeric_limits<float>::is_iec559 || sizeof(float) != 4) return false;
  SF_INFO info{};
  sf_command(file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
  return (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT &&
         sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

}  // namespace

FloatFrames::FloatFrames(SNDFILE* file, int channels)
    : file_(file), frameBytes_(sf_count_t(sizeof(float)) * channels), raw_(holdsHostFloat(file)) {
  if (raw_) sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

sf_count_t FloatFrames::read(float* frames, sf_count_t count) {
  if (!raw_) return sf_readf_float(file_, frames, count);
  const sf_count_t bytes = sf_read_raw(file_, frames, count * frameBytes_);
  // Bytes become whole frames: in stereo a frame is 8 bytes, so 20 bytes count as 2 frames.
  return bytes > 0 ? bytes / frameBytes_ : 0;
}

sf_count_t FloatFrames::write(const float* frames, sf_count_t count) {
  if (!raw_) return sf_writef_float(file_, frames, count);
  const sf_count_t bytes = sf_write_raw(file_, frames, count * frameBytes_);
  return bytes > 0 ? bytes / frameBytes_ : 0;
}

}  // namespace render
