#!/usr/bin/env python3
"""The true peak of a PCM WAV file by ideal band-limited interpolation:
the spectrum zero-padded to FACTOR times the rate (numpy's FFT), the
largest magnitude of the result, in dBTP. A reference independent of
libsoxr and of ffmpeg. Usage: true_peak_ideal.py FILE [FACTOR]"""
import math
import sys
import wave

import numpy as np

with wave.open(sys.argv[1], "rb") as w:
    width, channels, frames = w.getsampwidth(), w.getnchannels(), w.getnframes()
    raw = w.readframes(frames)
if width == 3:
    b = np.frombuffer(raw, np.uint8).reshape(-1, 3).astype(np.int32)
    x = (b[:, 0] | b[:, 1] << 8 | b[:, 2] << 16)
    x = np.where(x >= 1 << 23, x - (1 << 24), x) / float(1 << 23)
elif width == 1:
    x = (np.frombuffer(raw, np.uint8).astype(np.float64) - 128) / 128
else:
    x = np.frombuffer(raw, {2: "<i2", 4: "<i4"}[width]).astype(np.float64) / (1 << (8 * width - 1))
x = x.reshape(-1, channels)
factor = int(sys.argv[2]) if len(sys.argv) > 2 else 8
n = len(x)
spectrum = np.fft.rfft(x, axis=0)
padded = np.zeros((n * factor // 2 + 1, channels), complex)
padded[: spectrum.shape[0]] = spectrum
if n % 2 == 0:
    padded[n // 2] *= 0.5  # the Nyquist bin, split between its two images
y = np.fft.irfft(padded, n=n * factor, axis=0) * factor
print("%.4f" % (20 * math.log10(max(np.abs(y).max(), np.abs(x).max()))))
