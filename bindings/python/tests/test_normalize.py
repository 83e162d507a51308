"""tamselorvane.normalize() on a thread pool and on a real Dask cluster
(distributed.LocalCluster: its own scheduler, worker processes), against
the command line's own outputs, byte for byte, album mode included."""

import array
import json
import math
import os
import subprocess
import tempfile
import unittest
import wave
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

import tamselorvane

ORVANE = os.environ["ORVANE_CLI"]


def write_tone(path, amplitude, freq, seconds=2.0, rate=48000):
    n = int(seconds * rate)
    samples = [round(32767 * amplitude * math.sin(2 * math.pi * freq * i / rate)) for i in range(n)]
    with wave.open(os.fspath(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(array.array("h", samples).tobytes())


class Normalize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.tmp.name)
        cls.inputs = []
        for i, (amp, freq) in enumerate(((0.5, 440), (0.05, 1000), (0.2, 300), (0.01, 2000))):
            cls.inputs.append(cls.dir / "in" / ("t%d.wav" % i))
            cls.inputs[-1].parent.mkdir(exist_ok=True)
            write_tone(cls.inputs[-1], amp, freq)
        # The cluster: a scheduler and two worker processes of its own.
        from distributed import Client, LocalCluster
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=40)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def cli(self, out, *args):
        run = subprocess.run([ORVANE, "scale", "-q", "-o", os.fspath(out), "--report", "-"] +
                             list(args) + ["--"] + [os.fspath(p) for p in self.inputs],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)["files"]

    def test_every_executor_writes_the_command_lines_bytes(self):
        cases = [
            ({"loudness": -23.0}, ["--loudness=-23.0LUFS"]),
            ({"loudness": -20.0, "album": True}, ["--loudness=-20.0LUFS", "--album"]),
            ({"peak": -3.0, "album": True}, ["--peak=-3.0dBFS", "--album"]),
            ({"gain": "-6dB"}, ["--gain=-6dB"]),
        ]
        executors = {"threads": ThreadPoolExecutor(3), "processes": ProcessPoolExecutor(2),
                     "cluster": self.client.get_executor(), "default": None}
        for n, (kwargs, options) in enumerate(cases):
            want_dir = self.dir / ("cli%d" % n)
            want = self.cli(want_dir, *options)
            for name, executor in executors.items():
                with self.subTest(kwargs=kwargs, executor=name):
                    out = self.dir / ("%s%d" % (name, n))
                    got = tamselorvane.normalize(self.inputs, out, executor=executor, **kwargs)
                    self.assertEqual(len(got), len(self.inputs))
                    for result, record, src in zip(got, want, self.inputs):
                        self.assertIsInstance(result, tamselorvane.NormalizeResult)
                        self.assertEqual(result.input, os.fspath(src))
                        self.assertEqual(result.action, "scaled")
                        self.assertEqual(result.percent, record["percent"])
                        self.assertEqual(Path(result.output), out / src.name)
                        self.assertEqual(Path(result.output).read_bytes(),
                                         (want_dir / src.name).read_bytes())
                        self.assertEqual(result.before.integrated_lufs,
                                         record["before"]["integrated_lufs"])
                        self.assertIsInstance(result.after.sample_peak_dbfs, float)
                    if kwargs.get("album"):
                        self.assertEqual(len({r.percent for r in got}), 1)
        executors["threads"].shutdown()
        executors["processes"].shutdown()

    def test_skips_in_place_and_failures_as_results(self):
        work = self.dir / "inplace"
        work.mkdir()
        near, bad = work / "near.wav", work / "bad.wav"
        write_tone(near, 0.1, 440)
        bad.write_bytes(b"RIFF\x04\x00\x00\x00WAVE")
        tamselorvane.scale(near, near, loudness=-23.0)
        before = near.read_bytes()
        results = tamselorvane.normalize([near, bad], in_place=True, loudness=-23.0,
                                         skip_within=0.5, executor=self.client.get_executor())
        self.assertEqual([r.action for r in results], ["skipped", "failed"])
        self.assertEqual(near.read_bytes(), before)
        self.assertIsNotNone(results[1].reason)

    def test_refusals_before_anything_is_written(self):
        out = self.dir / "refused"
        with self.assertRaises(FileNotFoundError):
            tamselorvane.normalize([self.inputs[0], self.dir / "missing.wav"], out, gain=50)
        twin = self.dir / "twin"
        twin.mkdir(exist_ok=True)
        write_tone(twin / "t0.wav", 0.1, 440)
        with self.assertRaises(ValueError):
            tamselorvane.normalize([self.inputs[0], twin / "t0.wav"], out, gain=50)
        with self.assertRaises(ValueError):
            tamselorvane.normalize([self.inputs[0]], self.inputs[0].parent, gain=50)
        for bad in ({}, {"gain": 50, "loudness": -23.0}):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                tamselorvane.normalize([self.inputs[0]], out, **bad)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
