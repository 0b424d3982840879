#pragma once

// The playback engine renders under the DSP library's guard (flush-to-zero and denormals-are-zero for the
// block, the caller's mode restored afterwards).
#include "dsp/DenormalGuard.h"
