#!/usr/bin/env python3
"""Designs the constant FIR kernels of the synthesised HRTF tables and writes renderer/src/data/HrtfKernels.cpp.

Usage (from the repository root):

    python3 tools/hrtf_kernels/design_kernels.py > renderer/src/data/HrtfKernels.cpp

The tool uses plain Python (the math and cmath modules only) and is deterministic: running it again reproduces the
committed file byte for byte. `--check FILE` compares instead of printing and exits 1 on a difference.

The kernels are designed in double precision:

- the symmetric lowpass filters at four times the rate (interpolation, decimation): windowed sincs (Kaiser
  window);
- the standard table's shaping filter at 48000 Hz and above: symmetric, by the window method: the target
  amplitude response A(w) turned into h[n] = 1/pi * integral over (0, pi) of A(w) cos(w (n - c)) dw
  (midpoint rule, 16384 steps), c = (N - 1) / 2, times a Kaiser window;
- the kernels whose output the chain advances (the standard table's low-rate lowpass by 20 samples and its
  shaping filter below 48000 Hz by 13, the high-quality shaping filter by 30): minimum phase, placed after at
  least as many zero taps as the advance. The synthesis starts with the direct sound at sample 0, so a
  symmetric filter centred on the advance would cut the leading half of its response to the direct sound and
  the early pinna echoes: the response sums then fall to about 0 and change sign with the direction. These
  kernels come from the real cepstrum of their amplitude response (2^13 points), cut to length with a half
  Hann fade. The low-rate lowpass starts one tap after its advance, so below 44100 Hz the response reaches
  the oversampling with sample 0 empty: the symmetric interpolation filter, advanced by half its length (7
  taps at four times the rate), then loses only its three outermost leading taps (-0.069 of 4.026) on
  sample 1 and nothing of the later ones.

The three shaping filters are the diffuse-field equaliser of the synthesis (see the target below): averaged
over all directions, the tables and the panners' head shadow then keep the level they have at 0 Hz. The
standard table's shaping filter below 48000 Hz lasts 11 taps after its 13 zero taps: the 32-sample table at
44100 Hz keeps it whole for the direct sound and the early echoes, so the table's low-frequency level stays
that of the kernel sums.

The shaping filter below 48000 Hz is designed at 44100 Hz, and at a lower rate r it would move its response
down by the ratio r / 44100 (an octave at 22050 Hz). The low-rate lowpass, used only there, carries the
correction for 24000 Hz (the half rate of 48000 Hz): its amplitude is the lowpass times K(24000 nu / 44100) /
K(nu), K being the shaping filter's own amplitude and nu the frequency in cycles per sample, so the low-rate
tables keep the equaliser's frequencies from 22050 to 32000 Hz.

Each kernel is then scaled so that its coefficients sum to the DC gain the synthesis chain expects, rounded to
float, and the rounding residue of that sum is put back on the tap(s) of largest magnitude, keeping a
symmetric kernel symmetric.
"""

import cmath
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


def fade_out(response, fade):
    """Fades the last `fade` samples out under a half Hann window."""
    count = len(response)
    for i in range(fade):
        response[count - fade + i] *= 0.5 * (1.0 + math.cos(math.pi * (i + 1) / (fade + 1)))
    return response


def fft(values, inverse=False):
    """Radix-2 discrete Fourier transform of a list of complex numbers (length a power of 2); the inverse
    includes the division by the length."""
    n = len(values)
    a = list(values)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    sign = 1.0 if inverse else -1.0
    size = 2
    while size <= n:
        half = size // 2
        twiddles = [complex(math.cos(2.0 * math.pi * k / size), sign * math.sin(2.0 * math.pi * k / size))
                    for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * twiddles[k]
                a[start + k] = u + v
                a[start + k + half] = u - v
        size *= 2
    if inverse:
        a = [x / n for x in a]
    return a


def minimum_phase(amplitude, count, grid=8192):
    """The first `count` samples of the minimum-phase filter whose amplitude response is amplitude(nu) (nu in
    cycles per sample, 0 to 0.5; positive everywhere), by the real cepstrum on `grid` points: the cepstrum of
    the log amplitude is folded onto its causal half and exponentiated back."""
    log_amplitude = [math.log(amplitude(min(k, grid - k) / grid)) for k in range(grid)]
    cepstrum = [c.real for c in fft(log_amplitude, inverse=True)]
    folded = [0.0] * grid
    folded[0] = cepstrum[0]
    folded[grid // 2] = cepstrum[grid // 2]
    for k in range(1, grid // 2):
        folded[k] = 2.0 * cepstrum[k]
    spectrum = [cmath.exp(c) for c in fft(folded)]
    return [x.real for x in fft(spectrum, inverse=True)[:count]]


def delayed_minimum_phase_fir(num_taps, delay, amplitude, fade, span=None):
    """A minimum-phase FIR with amplitude response amplitude(nu) starting at tap `delay` (the taps before it
    are 0) and lasting `span` taps (all the rest when None; 0 after it), its last `fade` taps faded out under
    a half Hann window."""
    span = num_taps - delay if span is None else span
    return [0.0] * delay + fade_out(minimum_phase(amplitude, span), fade) + [0.0] * (num_taps - delay - span)


def raised_cosine_lowpass(nu, pass_edge, stop_edge, floor):
    """Amplitude 1 up to pass_edge, a raised-cosine fall to stop_edge, then floor (frequencies in cycles per
    sample)."""
    if nu <= pass_edge:
        return 1.0
    if nu >= stop_edge:
        return floor
    return max(floor, 0.5 * (1.0 + math.cos(math.pi * (nu - pass_edge) / (stop_edge - pass_edge))))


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
# Target response of the shaping filters: the diffuse-field equaliser of the synthesis. The structural model
# colours every direction alike on average: its pinna echoes add power above about 1 kHz, the near ear's
# head shadow lifts the highs more than the far ear's takes away, and the high-quality table's shoulder echo
# (normalised away at 0 Hz) lowers everything above a few hundred hertz. The shaping filters take that mean
# colour out, so that sound arriving from all directions at once (a diffuse field) reaches each ear with the
# level it has at 0 Hz, and keep a gentle roll-off at the top of the audio band. The mean is taken over the
# tables' own 2-degree grid weighted by solid angle (the cosine of the elevation), of the power of the table
# response times that of the panners' head shadow; it is the same for both ears (the grid is symmetric).

MODEL_RATE = 44100.0
HEAD_FACTOR = 4250.0  # speed of sound over head radius (1/s), the head shadow's corner
PINNA_RHO = (0.5, -1.0, 0.5, -0.25, 0.25)
PINNA_A = (1.0, 5.0, 5.0, 5.0, 5.0)
PINNA_B = (2.0, 4.0, 7.0, 11.0, 13.0)
PINNA_D = (1.0, 0.5, 0.5, 0.5, 0.5)
SHOULDER_GAIN = 0.45
HQ_BASE_LENGTH = 91
GRID_POINTS = 512  # the mean colour is tabulated on this many bins from 0 Hz to half the model rate
SMOOTHING_OCTAVES = 0.5
LOW_RATE_SHAPING_SPAN = 11


def fold_azimuth(a):
    if a > 90.0:
        return 180.0 - a
    if a < -90.0:
        return -180.0 - a
    return a


def model_response(azimuth, elevation, rate, shoulder):
    """The structural model's response of one table direction before the kernels, as {sample: value}: the
    direct sound, the five pinna echoes placed with linear weights one sample early, and for the
    high-quality table the shoulder echo, divided by its 0 Hz gain as that table's normalisation does."""
    k = rate / MODEL_RATE
    a = fold_azimuth(azimuth)
    taps = {0: 1.0}
    for rho, big_a, big_b, big_d in zip(PINNA_RHO, PINNA_A, PINNA_B, PINNA_D):
        t = k * big_a * math.cos(math.radians(a) * 0.5) * math.sin(k * big_d * (math.pi * 0.5 - math.radians(elevation)))
        t += k * big_b
        whole = math.floor(t) if t > 0.0 else 0.0
        fraction = t - whole
        m = int(whole)
        before = 0 if m < 1 else m - 1
        taps[before] = taps.get(before, 0.0) + rho * (1.0 - fraction)
        taps[m] = taps.get(m, 0.0) + rho * fraction
    if shoulder:
        length = math.ceil(HQ_BASE_LENGTH * rate / MODEL_RATE)
        s = 180.0 / (a + 180.0) * (elevation - 80.0)
        delay = abs((1.0 - 0.00004 * s * s) * (180.0 - a) / 180.0 * 1.2 / 1000.0 * rate)
        n = int(min(delay, length - 1))
        taps[n] = taps.get(n, 0.0) + SHOULDER_GAIN
        total = sum(taps.values())
        taps = {n: v / total for n, v in taps.items()}
    return taps


def head_shadow_power(azimuth, rate, nu):
    """Power gain of the panners' head shadow of the left ear (one pole, one zero) at nu cycles per sample."""
    c = HEAD_FACTOR / rate
    alpha = 1.05 + 0.95 * math.cos(math.radians(max(-179.0, min(180.0, azimuth)) + 90.0))
    b0 = (c + alpha) / (c + 1.0)
    b1 = (c - alpha) / (c + 1.0)
    a1 = -(1.0 - c) / (c + 1.0)
    z = cmath.exp(-2j * math.pi * nu)
    return abs((b0 + b1 * z) / (1.0 + a1 * z)) ** 2


def diffuse_field_power(rate, shoulder):
    """Mean power of the model over the grid on GRID_POINTS + 1 bins from 0 Hz to half the rate. Each
    azimuth's responses are summed as the autocorrelation of their taps, weighted by solid angle, so the power
    at a bin is the autocorrelation's cosine series times the head shadow's power there."""
    total_weight = 0.0
    by_azimuth = []
    for j in range(180):
        azimuth = 2.0 * j - 180.0
        autocorrelation = {}
        for i in range(1, 90):
            elevation = 2.0 * i - 90.0
            weight = math.cos(math.radians(elevation))
            taps = sorted(model_response(azimuth, elevation, rate, shoulder).items())
            for p, (n, x) in enumerate(taps):
                for m, y in taps[p:]:
                    lag = m - n
                    autocorrelation[lag] = autocorrelation.get(lag, 0.0) + weight * x * y * (1.0 if lag == 0 else 2.0)
            total_weight += weight
        by_azimuth.append((azimuth, sorted(autocorrelation.items())))
    power = []
    for b in range(GRID_POINTS + 1):
        nu = 0.5 * b / GRID_POINTS
        acc = 0.0
        for azimuth, autocorrelation in by_azimuth:
            series = math.fsum(r * math.cos(2.0 * math.pi * nu * lag) for lag, r in autocorrelation)
            acc += series * head_shadow_power(azimuth, rate, nu)
        power.append(acc / total_weight)
    return power


def smooth(power, octaves):
    """Mean of the bins within octaves / 2 on either side of each bin (bin 0 kept)."""
    ratio = 2.0 ** (0.5 * octaves)
    out = [power[0]]
    for b in range(1, len(power)):
        lo = max(1, math.ceil(b / ratio))
        hi = min(len(power) - 1, math.floor(b * ratio))
        out.append(math.fsum(power[lo : hi + 1]) / (hi - lo + 1))
    return out


def top_rolloff(frequency):
    return 1.0 / math.sqrt(1.0 + (frequency / 16000.0) ** 6)


def equaliser(shoulder):
    """The shaping target as a function of frequency in Hz: 1 / sqrt of the model's mean power (unity at
    0 Hz), interpolated between the grid's bins, held above 16 kHz, times the top roll-off."""
    power = smooth(diffuse_field_power(MODEL_RATE, shoulder), SMOOTHING_OCTAVES)
    top = 16000.0 / (0.5 * MODEL_RATE) * GRID_POINTS

    def amplitude(frequency):
        x = min(max(frequency, 0.0) / (0.5 * MODEL_RATE) * GRID_POINTS, top)
        i = min(int(x), GRID_POINTS - 1)
        f = x - i
        p = power[i] * (1.0 - f) + power[i + 1] * f
        return top_rolloff(frequency) / math.sqrt(p)

    return amplitude


_EQUALISERS = {}


def ear_response(frequency):
    """Shaping target of the standard table."""
    if "standard" not in _EQUALISERS:
        _EQUALISERS["standard"] = equaliser(False)
    return _EQUALISERS["standard"](frequency)


def hq_ear_response(frequency):
    """Shaping target of the high-quality table (with the shoulder echo)."""
    if "hq" not in _EQUALISERS:
        _EQUALISERS["hq"] = equaliser(True)
    return _EQUALISERS["hq"](frequency)


# The standard table below 44100 Hz uses the shaping filter designed at 44100 Hz, which at the table's rate r
# moves its response to r / 44100 of each frequency. Its lowpass, used only there, carries the correction for
# this rate (the half rate of 48000 Hz): the equaliser is then exact at 24000 Hz and off by about 0.1 octave
# at 22050 Hz and 0.4 octave at 32000 Hz.
LOW_RATE_DESIGN_RATE = 24000.0


def low_rate_lowpass_amplitude(nu):
    """The standard table's lowpass below 44100 Hz (nu in cycles per sample): flat to 0.28 of the rate, about
    40 dB down from 0.45 of it, times the equaliser correction E(24000 nu) / E(44100 nu)."""
    held = min(nu, 0.28)
    shaping = low_rate_shaping()
    correction = amplitude_of(shaping, held * LOW_RATE_DESIGN_RATE / 44100.0) / amplitude_of(shaping, held)
    return raised_cosine_lowpass(nu, 0.28, 0.45, 1e-3) * correction


def amplitude_of(taps, nu):
    """Amplitude response of an FIR at nu cycles per sample."""
    return abs(sum(t * cmath.exp(-2j * math.pi * nu * n) for n, t in enumerate(taps)))


_LOW_RATE_SHAPING = []


def low_rate_shaping():
    """The standard table's shaping filter below 48000 Hz, designed at 44100 Hz."""
    if not _LOW_RATE_SHAPING:
        _LOW_RATE_SHAPING.append(
            delayed_minimum_phase_fir(26, 13, lambda nu: ear_response(nu * 44100.0), 4, LOW_RATE_SHAPING_SPAN))
    return _LOW_RATE_SHAPING[0]


# ----------------------------------------------------------------------------------------------------
# The kernels: (C name, role (comment lines), taps, DC sum, design)

KERNELS = [
    (
        "kHrtfLowRateLowpass",
        ("Standard table below 44100 Hz: lowpass at the table's rate (flat to 0.28 of the rate, about",
         "40 dB down from 0.45) carrying the shaping filter's correction for 24000 Hz; minimum",
         "phase from tap 21, one tap after the 20 samples the chain advances its output: taps 0 to 20",
         "are 0."),
        40,
        1.0,
        lambda: delayed_minimum_phase_fir(40, 21, low_rate_lowpass_amplitude, 4),
    ),
    (
        "kHrtfShapingHighRate",
        ("Standard table at 48000 Hz and above: diffuse-field equaliser designed at 48000 Hz,",
         "centre 14 taps."),
        29,
        0.9135,
        lambda: shaped_linear_phase(29, 48000.0, ear_response, 4.0),
    ),
    (
        "kHrtfShapingLowRate",
        ("Standard table below 48000 Hz: diffuse-field equaliser designed at 44100 Hz, minimum phase and",
         "delayed by the 13 samples the chain advances its output below 44100 Hz: taps 0 to 12 are 0;",
         "it lasts 11 taps, so taps 24 and 25 are 0 as well."),
        26,
        0.8394,
        low_rate_shaping,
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
        ("High-quality table at its rate: diffuse-field equaliser designed at 44100 Hz, minimum phase and",
         "delayed by the 30 samples the chain advances its output: taps 0 to 29 are 0."),
        60,
        1.109,
        lambda: delayed_minimum_phase_fir(60, 30, lambda nu: hq_ear_response(nu * 44100.0), 8),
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
    out.append("//     python3 tools/hrtf_kernels/design_kernels.py > renderer/src/data/HrtfKernels.cpp")
    out.append("// The filters at four times the rate are symmetric windowed sincs and the standard table's")
    out.append("// shaping filter at 48000 Hz and above a symmetric window-method design. The kernels whose")
    out.append("// output the chain advances are minimum phase after at least as many zero taps as the")
    out.append("// advance, so that the advanced response keeps the direct sound at sample 0. The shaping")
    out.append("// filters are the diffuse-field equaliser of the synthesis. Each kernel is scaled to its DC")
    out.append("// sum and rounded to float.")
    out.append("")
    out.append('#include "data/HrtfKernels.h"')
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
