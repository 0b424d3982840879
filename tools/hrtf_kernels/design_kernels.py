#!/usr/bin/env python3
"""Designs the constant FIR kernels of the synthesised HRTF tables and writes renderer/src/HrtfKernels.cpp.

Usage (from the repository root):

    python3 tools/hrtf_kernels/design_kernels.py > renderer/src/HrtfKernels.cpp

The tool uses plain Python (the math module only) and is deterministic: running it again reproduces the
committed file byte for byte. `--check FILE` compares instead of printing and exits 1 on a difference.

The kernels are designed in double precision:

- lowpass filters (low-rate anti-alias, interpolation, decimation): symmetric windowed sincs (Kaiser window);
- the standard table's shaping filters: symmetric, by the window method: the target amplitude response A(w)
  turned into h[n] = 1/pi * integral over (0, pi) of A(w) cos(w (n - c)) dw (midpoint rule, 16384 steps),
  c = (N - 1) / 2, times a Kaiser window;
- the high-quality table's shaping filter: minimum phase (the impulse response of a peaking section and a
  lowpass section of the audio EQ cookbook, faded out over its last taps), placed after 30 zero taps.
  The chain reads that filter's output from sample 30 on and then divides each response by its sum; a
  symmetric filter centred on sample 29.5 would cut the leading half of its response to the direct sound and
  the early pinna echoes, leaving sums near 0 for some directions (and gains of thousands after the division).

Each kernel is then scaled so that its coefficients sum to the DC gain the synthesis chain expects, rounded to
float, and the rounding residue of that sum is put back on the tap(s) of largest magnitude, keeping a
symmetric kernel symmetric.
"""

import math
import struct
import sys

# ----------------------------------------------------------------------------------------------------
# Numerical helpers


def bessel_i0(x):
    """Modified Bessel function of the first kind, order 0 (power series, converges for every x used here)."""
    total = 1.0
    term = 1.0
    half = x / 2.0
    k = 1
    while True:
        term *= (half / k) * (half / k)
        total += term
        if term < 1e-17 * total:
            return total
        k += 1


def kaiser(num_taps, beta):
    denominator = bessel_i0(beta)
    window = []
    for n in range(num_taps):
        r = 2.0 * n / (num_taps - 1) - 1.0
        window.append(bessel_i0(beta * math.sqrt(max(0.0, 1.0 - r * r))) / denominator)
    return window


def to_float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def windowed_sinc_lowpass(num_taps, cutoff, beta):
    """Lowpass with the cutoff given as a fraction of the sample rate (0.5 = Nyquist)."""
    centre = (num_taps - 1) / 2.0
    window = kaiser(num_taps, beta)
    taps = []
    for n in range(num_taps):
        x = n - centre
        ideal = 2.0 * cutoff if x == 0.0 else math.sin(2.0 * math.pi * cutoff * x) / (math.pi * x)
        # The zeros of the sinc come out as rounding noise of about 1e-17: make them exact.
        taps.append(0.0 if abs(ideal) < 1e-12 else ideal * window[n])
    return mirror(taps)


def shaped_linear_phase(num_taps, sample_rate, amplitude, beta, steps=16384):
    """Symmetric FIR whose amplitude response approximates amplitude(frequency in Hz)."""
    centre = (num_taps - 1) / 2.0
    window = kaiser(num_taps, beta)
    samples = []
    for i in range(steps):
        w = math.pi * (i + 0.5) / steps
        samples.append((w, amplitude(w * sample_rate / (2.0 * math.pi))))
    taps = []
    for n in range(num_taps):
        x = n - centre
        acc = 0.0
        for w, a in samples:
            acc += a * math.cos(w * x)
        taps.append(acc / steps * window[n])
    return mirror(taps)


def biquad_impulse(sections, count):
    """Impulse response (count samples) of a cascade of biquads given as ((b0, b1, b2), (a0, a1, a2))."""
    signal = [1.0] + [0.0] * (count - 1)
    for (b0, b1, b2), (a0, a1, a2) in sections:
        out = []
        x1 = x2 = y1 = y2 = 0.0
        for x in signal:
            y = (b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0
            x2, x1 = x1, x
            y2, y1 = y1, y
            out.append(y)
        signal = out
    return signal


def peaking(sample_rate, frequency, q, gain_db):
    """Peaking section of the audio EQ cookbook (minimum phase for a boost)."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * frequency / sample_rate
    alpha = math.sin(w0) / (2.0 * q)
    c = math.cos(w0)
    return (1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a), (1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a)


def lowpass(sample_rate, frequency, q):
    """Second-order lowpass section of the audio EQ cookbook."""
    w0 = 2.0 * math.pi * frequency / sample_rate
    alpha = math.sin(w0) / (2.0 * q)
    c = math.cos(w0)
    return ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0), (1.0 + alpha, -2.0 * c, 1.0 - alpha)


def delayed_minimum_phase(num_taps, delay, sample_rate, fade):
    """The ear resonance as a minimum-phase filter (peaking boost and top roll-off) starting at tap `delay`:
    the taps before it are 0 and the last `fade` taps fade out under a half Hann window."""
    count = num_taps - delay
    response = biquad_impulse([peaking(sample_rate, 3000.0, 1.0, 6.0), lowpass(sample_rate, 16000.0, 0.7071)],
                              count)
    for i in range(fade):
        response[count - fade + i] *= 0.5 * (1.0 + math.cos(math.pi * (i + 1) / (fade + 1)))
    return [0.0] * delay + response


def mirror(taps):
    """Makes a symmetric design exactly symmetric (the two halves can differ in the last bit)."""
    n = len(taps)
    return [taps[i] if i < (n + 1) // 2 else taps[n - 1 - i] for i in range(n)]


def scale_to_sum(taps, target):
    """Scales to the DC sum, rounds to float and puts the rounding residue of the sum back on the tap(s) of
    largest magnitude (the centre pair of a symmetric kernel)."""
    total = math.fsum(taps)
    scaled = [to_float32(t * target / total) for t in taps]
    peak = max(abs(t) for t in scaled)
    peaks = [i for i, t in enumerate(scaled) if abs(t) == peak]
    residue = target - math.fsum(scaled)
    for i in peaks:
        scaled[i] = to_float32(scaled[i] + residue / len(peaks))
    return scaled


# ----------------------------------------------------------------------------------------------------
# Target response of the shaping filters: the broad ear-canal and concha resonance that the pinna echoes
# alone do not give (about +6 dB around 3 kHz, falling back by 8 kHz), and a gentle roll-off at the top of
# the audio band.


def ear_response(frequency):
    octaves = math.log2(max(frequency, 1.0) / 3000.0)
    resonance = 1.0 + 1.0 * math.exp(-0.5 * (octaves / 0.75) ** 2)
    rolloff = 1.0 / math.sqrt(1.0 + (frequency / 16000.0) ** 6)
    return resonance * rolloff


# ----------------------------------------------------------------------------------------------------
# The kernels: (C name, role (comment lines), taps, DC sum, design)

KERNELS = [
    (
        "kHrtfLowRateLowpass",
        ("Standard table below 44100 Hz: anti-alias lowpass at the table's rate (cutoff 0.4 of the rate),",
         "centre 19.5 taps."),
        40,
        1.0,
        lambda: windowed_sinc_lowpass(40, 0.4, 6.0),
    ),
    (
        "kHrtfShapingHighRate",
        ("Standard table at 48000 Hz and above: ear resonance shaping designed at 48000 Hz,",
         "centre 14 taps."),
        29,
        0.9135,
        lambda: shaped_linear_phase(29, 48000.0, ear_response, 4.0),
    ),
    (
        "kHrtfShapingLowRate",
        ("Standard table below 48000 Hz: ear resonance shaping designed at 44100 Hz, centre 12.5 taps.",),
        26,
        0.8394,
        lambda: shaped_linear_phase(26, 44100.0, ear_response, 4.0),
    ),
    (
        "kHrtfInterpolation",
        ("Standard table, four times the rate: interpolation after zero-stuffing (cutoff at the base",
         "Nyquist frequency, gain about 4 to restore the level), centre 6.5 taps."),
        14,
        4.026,
        lambda: windowed_sinc_lowpass(14, 0.125, 5.0),
    ),
    (
        "kHrtfDecimationLowpass",
        ("Both tables, four times the rate: lowpass before decimation by 4 (cutoff 0.8 of the base",
         "Nyquist frequency), centre 24.5 taps."),
        50,
        1.0,
        lambda: windowed_sinc_lowpass(50, 0.1, 6.0),
    ),
    (
        "kHrtfHqShaping",
        ("High-quality table at its rate: ear resonance shaping designed at 44100 Hz, minimum phase and",
         "delayed by the 30 samples the chain advances its output: taps 0 to 29 are 0."),
        60,
        1.109,
        lambda: delayed_minimum_phase(60, 30, 44100.0, 8),
    ),
]


def format_kernel(name, role, taps, dc_sum, coefficients):
    lines = []
    for text in role:
        lines.append("// %s" % text)
    lines.append("// %d taps, coefficients sum to %s." % (taps, repr(dc_sum)))
    lines.append("alignas(16) const float %s[%d] = {" % (name, taps))
    per_line = 5
    for start in range(0, taps, per_line):
        chunk = coefficients[start : start + per_line]
        lines.append("    " + " ".join("%.9ef," % c for c in chunk))
    lines.append("};")
    return "\n".join(lines)


def generate():
    out = []
    out.append("// Constant FIR kernels of the synthesised HRTF tables.")
    out.append("//")
    out.append("// Generated by tools/hrtf_kernels/design_kernels.py; do not edit by hand. Regenerate with")
    out.append("//     python3 tools/hrtf_kernels/design_kernels.py > renderer/src/HrtfKernels.cpp")
    out.append("// The lowpass filters are symmetric windowed sincs, the standard table's shaping filters")
    out.append("// symmetric window-method designs, the high-quality shaping filter minimum phase after 30")
    out.append("// zero taps. Each kernel is scaled to its DC sum and rounded to float.")
    out.append("")
    out.append('#include "HrtfKernels.h"')
    out.append("")
    out.append("namespace QLN::hrtfkernels")
    out.append("{")
    out.append("")
    out.append("// clang-format off")
    for name, role, taps, dc_sum, design in KERNELS:
        coefficients = scale_to_sum(design(), dc_sum)
        assert len(coefficients) == taps
        out.append(format_kernel(name, role, taps, dc_sum, coefficients))
        out.append("")
    out.append("// clang-format on")
    out.append("")
    out.append("} // namespace QLN::hrtfkernels")
    return "\n".join(out) + "\n"


def main(argv):
    text = generate()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], "r", encoding="utf-8") as f:
            same = f.read() == text
        print("identical" if same else "differs")
        return 0 if same else 1
    if len(argv) != 1:
        print("usage: design_kernels.py [--check FILE]", file=sys.stderr)
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
