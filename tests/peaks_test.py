"""orvane peaks, read back by waveform-data.js and checked pixel by pixel
against peaks computed here from the WAV file (Python's wave module writes
it; sox converts it to float).

Usage: peaks_test.py ORVANE NODE_MODULES_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

ORVANE, NODE_MODULES = sys.argv[1], sys.argv[2]
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "js", "read_peaks.js")


def write_wav(path, samples, width, rate=8000):
    """samples: frames x channels of signed values in `width` bytes."""
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(width)
        w.setframerate(rate)
        if width == 1:
            raw = (samples + 128).astype(np.uint8).tobytes()
        elif width == 3:
            little = samples.astype("<i4").reshape(-1, 1).view(np.uint8)
            raw = little[:, :3].tobytes()
        else:
            raw = samples.astype(f"<i{width}").tobytes()
        w.writeframes(raw)


def test_signal(frames, channels, width, seed):
    """Noise at every level, a silent stretch and both extremes."""
    rng = np.random.default_rng(seed)
    top = 1 << (8 * width - 1)
    s = rng.integers(-top, top, size=(frames, channels), dtype=np.int64)
    s[frames // 3: frames // 2] = 0
    s[frames // 2: frames // 2 + 40] //= 1000  # quiet, odd values of either sign
    s[7, :] = -top
    s[frames - 1, :] = top - 1
    return s


def to_peak16(s, width):
    if width == 1:
        return s * 256
    return s >> (8 * (width - 2))  # floor, as an arithmetic shift


def expected_peaks(s16, spp, split, bits):
    if not split:
        total = s16.sum(axis=1)
        n = s16.shape[1]
        s16 = (np.sign(total) * (np.abs(total) // n))[:, None]  # towards zero
    pixels = -(-s16.shape[0] // spp)
    lanes = []
    for c in range(s16.shape[1]):
        col = s16[:, c]
        lo = np.array([col[i * spp:(i + 1) * spp].min() for i in range(pixels)])
        hi = np.array([col[i * spp:(i + 1) * spp].max() for i in range(pixels)])
        if bits == 8:
            lo, hi = lo >> 8, hi >> 8
        lanes.append((lo.tolist(), hi.tolist()))
    return lanes


def read_with_waveform_data(path):
    env = dict(os.environ, NODE_PATH=NODE_MODULES)
    out = subprocess.run(["node", READER, path], env=env, check=True, capture_output=True)
    return json.loads(out.stdout)


class Peaks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-peaks.")
        self.addCleanup(shutil.rmtree, self.dir)

    def peaks(self, wav, out, *options):
        path = os.path.join(self.dir, out)
        r = subprocess.run([ORVANE, "peaks", *options, wav, path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def check(self, path, lanes, rate, spp, bits):
        got = read_with_waveform_data(path)
        self.assertEqual((got["sample_rate"], got["scale"], got["bits"]), (rate, spp, bits))
        self.assertEqual(got["length"], len(lanes[0][0]))
        self.assertEqual(len(got["channels"]), len(lanes))
        for c, (lo, hi) in enumerate(lanes):
            mins, maxs = got["channels"][c]["min"], got["channels"][c]["max"]
            for i in range(len(lo)):
                if (mins[i], maxs[i]) != (lo[i], hi[i]):
                    self.fail(f"{path} lane {c} pixel {i}: ({mins[i]}, {maxs[i]}), "
                              f"wanted ({lo[i]}, {hi[i]})")

    def test_every_pixel_matches_the_samples(self):
        # width, channels, frames, options, spp, split, bits, output
        cases = [
            (2, 1, 5000, [], 256, False, 16, "mono.dat"),
            (2, 1, 4096, ["--samples-per-pixel", "512"], 512, False, 16, "whole.json"),
            (2, 2, 3001, ["--samples-per-pixel", "100"], 100, False, 16, "mix.json"),
            (2, 2, 3001, ["--split-channels", "--bits", "8"], 256, True, 8, "split8.dat"),
            (2, 2, 999, ["--split-channels", "--samples-per-pixel=1"], 1, True, 16, "one.json"),
            (3, 3, 4000, ["--pixels-per-second", "30"], 266, False, 16, "three.dat"),
            (1, 2, 2500, ["--split-channels"], 256, True, 16, "u8.json"),
            (4, 1, 2100, ["--bits=8", "--samples-per-pixel", "64"], 64, False, 8, "s32.dat"),
        ]
        for n, (width, channels, frames, options, spp, split, bits, out) in enumerate(cases):
            with self.subTest(out=out):
                s = test_signal(frames, channels, width, seed=n)
                wav = os.path.join(self.dir, f"{out}.wav")
                write_wav(wav, s, width)
                path = self.peaks(wav, out, *options)
                self.check(path, expected_peaks(to_peak16(s, width), spp, split, bits), 8000, spp,
                           bits)

    @unittest.skipUnless(shutil.which("sox"), "sox is not installed")
    def test_float_from_sox_gives_the_16_bit_peaks(self):
        s = test_signal(3000, 2, 2, seed=99)
        wav16 = os.path.join(self.dir, "s16.wav")
        wavf = os.path.join(self.dir, "f32.wav")
        write_wav(wav16, s, 2)
        subprocess.run(["sox", wav16, "-e", "floating-point", "-b", "32", wavf], check=True)
        for split in (False, True):
            with self.subTest(split=split):
                options = ["--split-channels"] if split else []
                path = self.peaks(wavf, f"float{split}.dat", *options)
                self.check(path, expected_peaks(s, 256, split, 16), 8000, 256, 16)

    def test_empty_audio_gives_no_pixels(self):
        wav = os.path.join(self.dir, "empty.wav")
        write_wav(wav, np.zeros((0, 1), dtype=np.int64), 2)
        path = self.peaks(wav, "empty.json")
        with open(path) as f:
            self.assertEqual(json.load(f)["length"], 0)
        self.assertEqual(read_with_waveform_data(path)["length"], 0)

    def test_refusals_leave_the_output_alone(self):
        wav = os.path.join(self.dir, "t.wav")
        write_wav(wav, test_signal(100, 1, 2, seed=1), 2)
        out = os.path.join(self.dir, "kept.dat")
        with open(out, "wb") as f:
            f.write(b"old")
        notwav = os.path.join(self.dir, "not.wav")
        with open(notwav, "wb") as f:
            f.write(b"plain text, not audio" * 10)
        rows = [
            ([wav, out, "--bits", "12"], 2, "--bits is 8 or 16"),
            ([wav, out, "--samples-per-pixel", "0"], 2, "whole number"),
            ([wav, out, "--samples-per-pixel", "4", "--pixels-per-second", "2"], 2, "exclude"),
            ([wav, out, "--pixels-per-second", "9000"], 2, "more than the 8000 Hz"),
            ([wav, os.path.join(self.dir, "x.png")], 2, ".dat"),
            ([notwav, out], 1, "not a WAV file"),
            ([os.path.join(self.dir, "missing.wav"), out], 1, "No such file"),
            ([wav, os.path.join(self.dir, "no-dir", "x.dat")], 1, "cannot write"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args[2:] or args[:1]):
                r = subprocess.run([ORVANE, "peaks", *args], capture_output=True, text=True)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["kept.dat", "not.wav", "t.wav"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
