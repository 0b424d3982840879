#pragma once

// The engine's vector type lives with the DSP library, which needs it for matrixPoint and must not
// depend on the renderer.
#include "dsp/Vector3.h"
