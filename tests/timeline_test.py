"""orvane info --levels --timeline --json: the momentary and short-term
loudness every 100 ms, against ffmpeg's ebur128 filter, which logs both at
the same instants.

Usage: timeline_test.py ORVANE
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

ORVANE = sys.argv[1]


def write_wav(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.round(samples * 32767).astype("<i2").tobytes())


def sine(seconds, dbfs, rate, channels=2):
    t = np.arange(int(seconds * rate)) / rate
    s = 10 ** (dbfs / 20) * np.sin(2 * math.pi * 997 * t)
    return np.repeat(s[:, None], channels, axis=1)


def ffmpeg_log(path):
    """[(t, M, S)] as ffmpeg's ebur128 filter logs them."""
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128",
                        "-f", "null", "-"], capture_output=True, text=True, check=True)
    return [(float(t), float(m), float(s)) for t, m, s in
            re.findall(r"t: *([\d.]+) .*?M: *(-?[\d.]+) S: *(-?[\d.]+)", r.stderr)]


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg is not installed")
class Timeline(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orvane-timeline.")
        self.addCleanup(shutil.rmtree, self.dir)

    def info(self, *args):
        r = subprocess.run([ORVANE, "info", *args], capture_output=True, text=True)
        return r

    def test_every_100_ms_as_ffmpeg_measures_it(self):
        for rate in (48000, 44100):
            with self.subTest(rate=rate):
                audio = np.concatenate([np.zeros((rate, 2)), sine(4, -20, rate),
                                        sine(3.05, -32, rate), np.zeros((rate // 2, 2))])
                path = os.path.join(self.dir, f"t{rate}.wav")
                write_wav(path, audio, rate)
                r = self.info("--levels", "--timeline", "--json", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                timeline = json.loads(r.stdout)["files"][0]["levels"]["timeline"]
                self.assertEqual(timeline["step_s"], 0.1)
                momentary, short_term = timeline["momentary_lufs"], timeline["short_term_lufs"]
                self.assertEqual(len(momentary), len(short_term))
                self.assertEqual(len(momentary), math.ceil(len(audio) / (rate // 10)))
                log = ffmpeg_log(path)
                self.assertGreaterEqual(len(log), len(momentary) - 1)
                for i, (t, m, s) in enumerate(log[:len(momentary)]):
                    self.assertAlmostEqual(t, (i + 1) * 0.1, delta=0.002)
                    for name, ours, theirs, window in (("M", momentary[i], m, 0.4),
                                                       ("S", short_term[i], s, 3.0)):
                        where = f"{name} at {t:.1f} s: {ours} against {theirs}"
                        if t < window - 0.05:
                            self.assertIsNone(ours, where)  # the window is not full yet
                        elif theirs < -70:  # silence, or nearly
                            self.assertTrue(ours is None or ours < -70, where)
                        else:
                            self.assertAlmostEqual(ours, theirs, delta=0.11, msg=where)

    def test_usage(self):
        wav_path = os.path.join(self.dir, "s.wav")
        write_wav(wav_path, sine(0.5, -20, 8000), 8000)
        r = self.info("--timeline", wav_path)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--timeline", r.stderr)
        r = self.info("--levels", "--json", wav_path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("timeline", json.loads(r.stdout)["files"][0]["levels"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
