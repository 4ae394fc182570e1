// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Frame reads and writes of 32-bit float samples through libsndfile. Where a
// file's own encoding already is 32-bit float in the host's byte order (float
// WAV on x86-64 and little-endian ARM, the renderer's usual input and
// output), the bytes move as they are, with sf_read_raw/sf_write_raw, which
// skips libsndfile's per-sample conversion and peak tracking: on a long file
// those cost more than the whole DSP chain. The samples are the same either
// way. Main thread of a command-line tool; blocks on file I/O.

#include <sndfile.h>

namespace render {

class FloatFrames {
 public:
  // `file` open for reading or writing, with `channels` channels. For a file
  // being written this must come before the first write: a raw float file
  // gets no PEAK chunk (libsndfile fills it only from converted writes, and a
  // chunk of zeros would be wrong).
  FloatFrames(SNDFILE* file, int channels);

  // As sf_readf_float/sf_writef_float: whole frames done, 0 at the end or on
  // error (see sf_error).
  sf_count_t read(float* frames, sf_count_t count);
  sf_count_t write(const float* frames, sf_count_t count);

  bool raw() const { return raw_; }

 private:
  SNDFILE* file_;
  sf_count_t frameBytes_;
  bool raw_;
};

}  // namespace render
