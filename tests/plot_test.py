"""orvane plot, looked at by independent readers: Pillow decodes the PNG,
Python's XML parser reads the SVG and rsvg-convert renders it; the drawn
columns are checked against the audio (tall where it is loud, a line where
it is silent), in each channel's own lane.

Usage: plot_test.py ORVANE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

ORVANE = sys.argv[1]
RATE = 8000


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.astype("<i2").tobytes())


def loud_and_silent(seconds, loud_spans, channels, seed=1):
    """Noise near full scale in loud_spans[c] (lists of (start, end) seconds), else 0."""
    rng = np.random.default_rng(seed)
    s = np.zeros((seconds * RATE, channels), dtype=np.int64)
    for c in range(channels):
        for a, b in loud_spans[c]:
            s[a * RATE:b * RATE, c] = rng.integers(-30000, 30000, size=(b - a) * RATE)
    return s


def is_wave(rgb):
    r, g, b = rgb[..., 0].astype(int), rgb[..., 1].astype(int), rgb[..., 2].astype(int)
    return (b > 120) & (r < 90) & (g < 140) & (b - r > 60)


def is_orange(rgb):
    r, g, b = rgb[..., 0].astype(int), rgb[..., 1].astype(int), rgb[..., 2].astype(int)
    return (r > 180) & (g > 80) & (g < 170) & (b < 90)


def lanes_of(mask):
    """Row ranges holding waveform pixels, split where rows hold none."""
    rows = np.flatnonzero(mask.any(axis=1))
    groups, start = [], rows[0]
    for a, b in zip(rows, rows[1:]):
        if b != a + 1:
            groups.append((start, a + 1))
            start = b
    groups.append((start, rows[-1] + 1))
    return groups


class Plot(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-plot.")
        self.addCleanup(shutil.rmtree, self.dir)

    def plot(self, wav, out, *options):
        path = os.path.join(self.dir, out)
        r = subprocess.run([ORVANE, "plot", *options, wav, path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def check_columns(self, rgb, seconds, loud_spans):
        """Each lane tall where its channel is loud, one pixel where silent."""
        mask = is_wave(rgb)
        lanes = lanes_of(mask)
        self.assertEqual(len(lanes), len(loud_spans), lanes)
        xs = np.flatnonzero(mask.any(axis=0))
        x0, x1 = xs[0], xs[-1] + 1
        for (top, bottom), spans in zip(lanes, loud_spans):
            height = bottom - top
            extent = mask[top:bottom].sum(axis=0)
            for t in np.arange(0.25, seconds, 0.5):
                x = int(x0 + t / seconds * (x1 - x0))
                loud = any(a + 0.2 < t < b - 0.2 for a, b in spans)
                quiet = all(t < a - 0.2 or t > b + 0.2 for a, b in spans)
                if loud:
                    self.assertGreater(extent[x], 0.8 * height, f"t={t}: not drawn loud")
                elif quiet:
                    self.assertLessEqual(extent[x], 2, f"t={t}: not flat")
        return mask

    def test_png_columns_follow_the_audio(self):
        # The longer file is measured in stretches on several threads: its
        # parts cross the cuts.
        rows = [
            (6, [[(0, 2), (4, 6)], [(3, 6)]]),
            (47, [[(0, 9), (12, 25), (33, 47)], [(5, 15), (20, 37)]]),
        ]
        for seconds, spans in rows:
            with self.subTest(seconds=seconds):
                wav = os.path.join(self.dir, "two lanes.wav")
                write_wav(wav, loud_and_silent(seconds, spans, 2))
                png = self.plot(wav, "p.png", "--width", "900", "--height=400")
                image = Image.open(png)
                self.assertEqual((image.format, image.size), ("PNG", (900, 400)))
                rgb = np.asarray(image.convert("RGB"))
                mask = self.check_columns(rgb, seconds, spans)
                # The short-term loudness is drawn below the waveform.
                orange = np.flatnonzero(is_orange(rgb).any(axis=1))
                self.assertGreater(orange.size, 0)
                self.assertGreater(orange.min(), np.flatnonzero(mask.any(axis=1)).max())

    def test_svg_is_xml_that_rsvg_renders_as_the_png(self):
        spans = [[(1, 3)]]
        wav = os.path.join(self.dir, "mono.wav")
        write_wav(wav, loud_and_silent(4, spans, 1))
        svg = self.plot(wav, "p.svg", "--width", "640", "--height", "300")
        root = ET.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual((root.get("width"), root.get("height")), ("640px", "300px"))
        rendered = os.path.join(self.dir, "rendered.png")
        subprocess.run(["rsvg-convert", svg, "-o", rendered], check=True)
        image = Image.open(rendered)
        self.assertEqual(image.size, (640, 300))
        self.check_columns(np.asarray(image.convert("RGB")), 4, spans)

    def test_refusals_leave_the_output_alone(self):
        wav = os.path.join(self.dir, "t.wav")
        write_wav(wav, loud_and_silent(1, [[(0, 1)]], 1))
        out = os.path.join(self.dir, "kept.png")
        with open(out, "wb") as f:
            f.write(b"old")
        rows = [
            ([wav, out, "--width", "100"], 2, "--width"),
            ([wav, out, "--height", "x"], 2, "--height"),
            ([wav, os.path.join(self.dir, "x.jpg")], 2, ".png or .svg"),
            ([os.path.join(self.dir, "missing.wav"), out], 1, "No such file"),
            ([os.path.join(self.dir, "kept.png"), out], 1, "not a WAV file"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                r = subprocess.run([ORVANE, "plot", *args], capture_output=True, text=True)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["kept.png", "t.wav"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
