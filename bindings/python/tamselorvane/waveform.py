"""peaks(): a WAV file's waveform peaks, as `orvane peaks` computes them."""
import array
import os
import shutil
import struct
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, Optional

try:
    import numpy as _numpy
except ImportError:  # the package itself needs nothing beyond the standard library
    _numpy = None

from . import LevelsError, StrPath, _input_exists, _run_orvane

_HEADER = struct.Struct("<iIiiIi")  # version, flags, rate, samples per pixel, length, channels


@dataclass(frozen=True)
class Peaks:
    """Each pixel's smallest and largest sample, per lane (the channels' mix,
    or each channel with split_channels), in 16-bit units (8-bit with
    bits=8). `data` is a NumPy array of shape (length, channels, 2), [..., 0]
    the minimum and [..., 1] the maximum; without NumPy an array.array of the
    same values in that order."""

    sample_rate: int
    samples_per_pixel: int
    bits: int
    channels: int
    length: int
    data: Any


def _parse(blob: bytes) -> Peaks:
    version, flags, rate, spp, length, channels = _HEADER.unpack_from(blob)
    if version != 2:
        raise LevelsError(1, "unexpected peak data version %d" % version)
    bits = 8 if flags & 1 else 16
    body = blob[_HEADER.size:]
    values = array.array("b" if bits == 8 else "h")
    values.frombytes(body)
    if bits == 16 and sys.byteorder == "big":
        values.byteswap()
    if len(values) != length * channels * 2:
        raise LevelsError(1, "peak data of %d values, not %d" % (len(values), length * channels * 2))
    data: Any = values
    if _numpy is not None:
        data = _numpy.frombuffer(body, dtype="i1" if bits == 8 else "<i2")
        data = data.astype(data.dtype.newbyteorder("=")).reshape(length, channels, 2)
    return Peaks(rate, spp, bits, channels, length, data)


def peaks(path: StrPath, *, samples_per_pixel: Optional[int] = None,
          pixels_per_second: Optional[int] = None, bits: int = 16,
          split_channels: bool = False) -> Peaks:
    """The peaks of the WAV file `path`: `samples_per_pixel` frames a pixel
    (default 256) or `pixels_per_second`, `bits` 8 or 16, one lane per
    channel with `split_channels`, else their mix. Raises LevelsError when
    orvane cannot read the file or refuses the options; a missing file is
    also FileNotFoundError (an unreadable one PermissionError, and so on)."""
    options = ["--bits=%d" % bits]
    if samples_per_pixel is not None:
        options.append("--samples-per-pixel=%d" % samples_per_pixel)
    if pixels_per_second is not None:
        options.append("--pixels-per-second=%d" % pixels_per_second)
    if split_channels:
        options.append("--split-channels")
    name = os.fsdecode(os.fspath(path))
    _input_exists(name, LevelsError)
    scratch = tempfile.mkdtemp(prefix="tamselorvane-peaks.")
    try:
        out = os.path.join(scratch, "peaks.dat")
        run = _run_orvane(["peaks"] + options + ["--", name, out])
        if run.returncode != 0:
            raise LevelsError(run.returncode, run.stderr.decode(errors="replace").strip())
        with open(out, "rb") as f:
            return _parse(f.read())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
