"""orvane scale over many files (-o DIR, --in-place), from outside: every
output read back by this test's own RIFF reader, sample by sample against
the library's rule and chunk by chunk against its input; loudness measured
again by ffmpeg's ebur128; the report read as JSON and CSV.

Usage: cli_batch_test.py [EMULATOR...] ORVANE   (EMULATOR: Wine for orvane.exe)
"""

import csv
import io
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np

ORVANE = sys.argv[1:]
WINDOWS = ORVANE[-1].endswith(".exe")
del sys.argv[1:]

# ---- WAV files of our own -------------------------------------------------------

FORMATS = {  # name: (format tag, bits, numpy type of the samples as stored)
    "pcm16": (1, 16, "<i2"),
    "pcm24": (1, 24, None),
    "float32": (3, 32, "<f4"),
    "pcm8": (1, 8, "u1"),
}


def encode(samples, fmt):
    tag, bits, dtype = FORMATS[fmt]
    if fmt == "pcm24":
        v = samples.astype("<i4").reshape(-1)
        b = v.view(np.uint8).reshape(-1, 4)[:, :3]
        return b.tobytes()
    return samples.astype(dtype).tobytes()


def decode(data, fmt, channels):
    tag, bits, dtype = FORMATS[fmt]
    if fmt == "pcm24":
        b = np.frombuffer(data, np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        return np.where(v >= 1 << 23, v - (1 << 24), v).reshape(-1, channels)
    return np.frombuffer(data, dtype).reshape(-1, channels)


def write_wav(path, samples, fmt, rate=48000, extra_before=(), extra_after=()):
    """A RIFF/WAVE file: fmt, the chunks `extra_before`, data, `extra_after`."""
    tag, bits, _ = FORMATS[fmt]
    channels = samples.shape[1]
    align = channels * bits // 8
    chunks = [(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))]
    chunks += list(extra_before) + [(b"data", encode(samples, fmt))] + list(extra_after)
    body = b"WAVE"
    for cid, payload in chunks:
        body += cid + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def chunks_of(path):
    """[(id, payload)] in file order, by this test's own reading."""
    raw = Path(path).read_bytes()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    out, at = [], 12
    while at + 8 <= len(raw):
        cid, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        out.append((cid, raw[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def scaled(samples, fmt, percent):
    """The library's rule for one format (README: "the rule" table)."""
    factor = np.float32(percent) * np.float32(0.01)
    if fmt == "float32":
        return (samples.astype(np.float32) * factor).astype(np.float32)
    if fmt == "pcm8":
        v = np.trunc((samples.astype(np.float32) - np.float32(128)) * factor)
        return (np.clip(v, -128, 127) + 128).astype(np.uint8)
    lo, hi = {"pcm16": (-32768, 32767), "pcm24": (-(1 << 23), (1 << 23) - 1)}[fmt]
    return np.clip(np.trunc(samples.astype(np.float32) * factor), lo, hi).astype(np.int64)


def tone(seconds, channels, amplitude, freq=440.0, rate=48000, seed=1):
    t = np.arange(int(seconds * rate)) / rate
    rng = np.random.default_rng(seed)
    x = amplitude * np.sin(2 * np.pi * freq * t) + amplitude * 0.05 * rng.standard_normal(t.size)
    return np.repeat(x[:, None], channels, axis=1)


def stored(x, fmt):
    """Full-scale floats as the format stores them."""
    if fmt == "float32":
        return x.astype(np.float32)
    if fmt == "pcm8":
        return np.clip(np.round(x * 127) + 128, 0, 255)
    full = {"pcm16": 32767, "pcm24": (1 << 23) - 1}[fmt]
    return np.round(x * full).astype(np.int64)


def ffmpeg_loudness(*paths):
    """Integrated loudness by ffmpeg's ebur128, of the files played one after
    another."""
    args = ["ffmpeg", "-nostdin", "-hide_banner", "-nostats"]
    for p in paths:
        args += ["-i", str(p)]
    n = len(paths)
    graph = "".join("[%d:a]" % i for i in range(n)) + "concat=n=%d:v=0:a=1,ebur128" % n
    run = subprocess.run(args + ["-filter_complex", graph, "-f", "null", "-"],
                         capture_output=True, text=True, check=True)
    return float(re.findall(r"I:\s+(-?[\d.]+) LUFS", run.stderr)[-1])


def orvane(*args, cwd, **kw):
    return subprocess.run(ORVANE + list(args), cwd=cwd, capture_output=True, text=True, **kw)


class Batch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def fixture_tree(self):
        """Four formats, some with chunks before and after the audio."""
        info = (b"LIST", b"INFOINAM\x06\x00\x00\x00title\x00")
        tail = (b"junk", b"after the audio")
        files = {
            "in/a.wav": ("pcm16", tone(3, 2, 0.5), [info], [tail]),
            "in/deep/b.WAV": ("pcm24", tone(2.5, 1, 0.05, 1000), [], [tail]),
            "in/deep/c.wave": ("float32", tone(2, 2, 0.2, 300), [info], []),
            "in/d.wav": ("pcm8", tone(2, 1, 0.3, 500), [], []),
        }
        for name, (fmt, x, before, after) in files.items():
            write_wav(self.dir / name, stored(x, fmt), fmt, extra_before=before, extra_after=after)
        (self.dir / "in/notes.txt").write_text("not audio, not walked")
        return files

    def check_output(self, src, dst, fmt, percent):
        """Every chunk as it was, but the audio: scaled by the rule."""
        a, b = chunks_of(src), chunks_of(dst)
        self.assertEqual([c for c, _ in a], [c for c, _ in b], dst)
        channels = struct.unpack("<H", a[0][1][2:4])[0]
        for (cid, pa), (_, pb) in zip(a, b):
            if cid != b"data":
                self.assertEqual(pa, pb, "%s: chunk %r changed" % (dst, cid))
                continue
            self.assertEqual(len(pa), len(pb))
            want = scaled(decode(pa, fmt, channels), fmt, percent)
            got = decode(pb, fmt, channels)
            bad = np.flatnonzero(want.reshape(-1) != got.reshape(-1))
            self.assertEqual(bad.size, 0, "%s: sample %s is %s, not %s" % (
                dst, bad[:1], got.reshape(-1)[bad[:1]], want.reshape(-1)[bad[:1]]))

    def target_args(self):
        # Windows builds measure sample peaks only.
        return ["--peak", "-6dBFS"] if WINDOWS else ["--loudness", "-23LUFS"]

    def test_a_tree_to_a_level_with_a_json_report(self):
        files = self.fixture_tree()
        run = orvane("scale", "-r", "in", "-o", "out", *self.target_args(), "--report", "r.json",
                     cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("4 files: 4 scaled, 0 skipped, 0 failed", run.stderr)
        report = json.loads((self.dir / "r.json").read_text())
        by_input = {r["input"].replace("\\", "/"): r for r in report["files"]}
        self.assertEqual(sorted(by_input), sorted(files))
        for name, (fmt, _, _, _) in files.items():
            r = by_input[name]
            out = self.dir / "out" / name[len("in/"):]
            self.assertEqual(r["action"], "scaled")
            self.assertEqual(Path(r["output"].replace("\\", "/")), Path("out") / name[len("in/"):])
            self.check_output(self.dir / name, out, fmt, r["percent"])
            if WINDOWS:
                self.assertLessEqual(r["after"]["sample_peak_dbfs"], -6.0)
                continue
            # ffmpeg agrees: at the target, at most one percent step under it.
            measured = ffmpeg_loudness(out)
            step = 20 * np.log10((r["percent"] + 1) / r["percent"])
            self.assertLessEqual(measured, -23.0 + 0.1, name)
            if fmt != "pcm8":  # 8-bit truncation can cost more than a step (choose percent)
                self.assertGreaterEqual(measured, -23.0 - step - 0.1, name)
            self.assertAlmostEqual(r["before"]["integrated_lufs"], ffmpeg_loudness(self.dir / name),
                                   delta=0.1)
            self.assertAlmostEqual(r["after"]["integrated_lufs"], measured, delta=0.1)
        self.assertEqual(report["summary"], {"scaled": 4, "skipped": 0, "failed": 0})

    def test_album_one_percent_for_the_set_with_a_csv_report(self):
        x = tone(3, 2, 0.05)
        for i, amp in enumerate((1.0, 4.0, 8.0)):  # 0, +12 and +18 dB
            write_wav(self.dir / ("in/t%d.wav" % i), stored(x * amp, "pcm16"), "pcm16")
        target = ["--peak", "-3dBFS"] if WINDOWS else ["--loudness", "-20LUFS"]
        run = orvane("scale", "--album", *target, "-o", "out", "--report", "r.csv", "-j", "2",
                     "in/t0.wav", "in/t1.wav", "in/t2.wav", cwd=self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = list(csv.DictReader(io.StringIO((self.dir / "r.csv").read_text())))
        self.assertEqual([r["action"] for r in rows], ["scaled"] * 3)
        percents = {int(r["percent"]) for r in rows}
        self.assertEqual(len(percents), 1, rows)
        percent = percents.pop()
        outs = [self.dir / "out" / ("t%d.wav" % i) for i in range(3)]
        for i, out in enumerate(outs):
            self.check_output(self.dir / ("in/t%d.wav" % i), out, "pcm16", percent)
        if not WINDOWS:
            # The set as one programme meets the target; each file alone does not.
            together = ffmpeg_loudness(*outs)
            self.assertLessEqual(together, -20.0 + 0.1)
            self.assertGreaterEqual(together, -20.0 - 0.2)
            self.assertGreater(float(rows[2]["after_integrated_lufs"]) -
                               float(rows[0]["after_integrated_lufs"]), 17.5)

    def test_skip_within_keeps_bytes_and_time_in_place_and_copies_with_o(self):
        x = tone(3, 1, 0.05)
        write_wav(self.dir / "near.wav", stored(x, "pcm16"), "pcm16")
        write_wav(self.dir / "far.wav", stored(x * 0.25, "pcm16"), "pcm16")  # 12 dB down
        target = ["--peak", "-6dBFS"] if WINDOWS else ["--loudness", "-23LUFS"]
        # First bring near.wav to the target with the single-file form.
        self.assertEqual(orvane("scale", "-q", "near.wav", "near.wav", *target,
                                cwd=self.dir).returncode, 0)
        near = (self.dir / "near.wav").read_bytes()
        os.utime(self.dir / "near.wav", (1_000_000_000, 1_000_000_000))
        for where in (["-o", "out"], ["--in-place"]):
            with self.subTest(where=where):
                run = orvane("scale", *where, *target, "--skip-within", "0.5LU",
                             "--report", "-", "near.wav", "far.wav", cwd=self.dir)
                self.assertEqual(run.returncode, 0, run.stderr)
                actions = [r["action"] for r in json.loads(run.stdout)["files"]]
                self.assertEqual(actions, ["skipped", "scaled"])
        self.assertEqual((self.dir / "out/near.wav").read_bytes(), near)
        self.assertEqual((self.dir / "near.wav").read_bytes(), near)
        self.assertEqual(os.stat(self.dir / "near.wav").st_mtime, 1_000_000_000)
        self.assertEqual((self.dir / "far.wav").read_bytes(), (self.dir / "out/far.wav").read_bytes())

    def test_a_failing_input_does_not_stop_the_others(self):
        write_wav(self.dir / "good.wav", stored(tone(1, 1, 0.1), "pcm16"), "pcm16")
        (self.dir / "text.wav").write_text("no audio here")
        run = orvane("scale", "-o", "out", "--gain", "-6dB", "--report", "r.json",
                     "text.wav", "missing.wav", "good.wav", cwd=self.dir)
        self.assertEqual(run.returncode, 1, run.stderr)
        report = json.loads((self.dir / "r.json").read_text())["files"]
        self.assertEqual([r["action"] for r in report], ["failed", "failed", "scaled"])
        self.assertIn("not a RIFF/WAVE", report[0]["reason"])
        self.assertRegex(report[1]["reason"], "No such file|cannot find")
        self.assertIn("1 scaled, 0 skipped, 2 failed", run.stderr)
        self.check_output(self.dir / "good.wav", self.dir / "out/good.wav", "pcm16", 50)
        self.assertFalse((self.dir / "out/text.wav").exists())
        quiet = orvane("scale", "-q", "-f", "-o", "out", "--gain", "50", "text.wav", "good.wav",
                       cwd=self.dir)
        self.assertEqual((quiet.returncode, quiet.stderr.count("\n")), (1, 1), quiet.stderr)

    def test_usage_errors_write_nothing(self):
        write_wav(self.dir / "a.wav", stored(tone(1, 1, 0.1), "pcm16"), "pcm16")
        write_wav(self.dir / "sub/a.wav", stored(tone(1, 1, 0.1), "pcm16"), "pcm16")
        before = {p: p.read_bytes() for p in self.dir.rglob("*.wav")}
        cases = [
            (["-o", "out", "--gain", "50", "a.wav", "sub/a.wav"], "would both write"),
            (["--in-place", "--gain", "50", "a.wav", "./a.wav"], "would both write"),
            (["-o", ".", "--gain", "50", "a.wav"], "is one of the inputs"),
            (["-o", "sub", "--gain", "50", "a.wav"], None),  # sub/a.wav is another file: fine
            (["-o", "out", "a.wav"], "--gain GAIN or a level"),
            (["-o", "out", "--gain", "50", "--peak", "-1", "a.wav"], "give one of them"),
            (["-o", "out", "--gain", "50", "--album", "a.wav"], "--album needs a level"),
            (["-o", "out", "--gain", "50", "sub"], "-r walks it"),
            (["-o", "out", "--in-place", "--gain", "50", "a.wav"], "give one of them"),
            (["a.wav", "b.wav", "--album", "--peak", "-1"], "with -o DIR or --in-place"),
            (["-o", "out", "--gain", "50", "--report", "r.txt", "a.wav"], ".json or .csv"),
            (["-o", "out", "--peak", "-1", "-j", "0", "a.wav"], "1 to 1024"),
        ]
        for args, message in cases:
            if message is None:
                continue
            with self.subTest(args=args):
                run = orvane("scale", *args, cwd=self.dir)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse((self.dir / "out").exists())
        # An existing output is replaced only with -f, file by file.
        run = orvane("scale", "-o", "sub", "--gain", "50", "a.wav", cwd=self.dir)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("-f replaces it", run.stderr)
        self.assertEqual({p: p.read_bytes() for p in self.dir.rglob("*.wav")}, before)
        if not WINDOWS:
            os.link(self.dir / "a.wav", self.dir / "sub2.wav")
            (self.dir / "o").mkdir()
            os.link(self.dir / "a.wav", self.dir / "o/a.wav")
            run = orvane("scale", "-o", "o", "-f", "--gain", "50", "a.wav", cwd=self.dir)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn("is one of the inputs", run.stderr)
            self.assertEqual((self.dir / "a.wav").read_bytes(), before[self.dir / "a.wav"])

    def test_jobs_do_not_change_the_outputs(self):
        files = self.fixture_tree()
        for j in ("1", "4"):
            run = orvane("scale", "-q", "-r", "in", "-o", "out" + j, "-j", j, *self.target_args(),
                         cwd=self.dir)
            self.assertEqual(run.returncode, 0, run.stderr)
        for name in files:
            rel = name[len("in/"):]
            self.assertEqual((self.dir / "out1" / rel).read_bytes(),
                             (self.dir / "out4" / rel).read_bytes(), rel)

    def test_progress_only_where_asked(self):
        for i in range(3):
            write_wav(self.dir / ("p%d.wav" % i), stored(tone(1, 1, 0.1), "pcm16"), "pcm16")
        names = ["p0.wav", "p1.wav", "p2.wav"]
        runs = {
            "plain": orvane("scale", "-f", "-o", "o", "--gain", "50", *names, cwd=self.dir),
            "asked": orvane("scale", "-f", "-o", "o", "--gain", "50", "--progress", *names,
                            cwd=self.dir),
            "quiet": orvane("scale", "-q", "-f", "-o", "o", "--gain", "50", "--progress", *names,
                            cwd=self.dir),
        }
        line = re.compile(r"orvane: scaling 3/3 files")
        self.assertNotRegex(runs["plain"].stderr, line)
        self.assertRegex(runs["asked"].stderr, line)
        self.assertNotIn("\r", runs["asked"].stderr)
        self.assertEqual(runs["quiet"].stderr, "")

    @unittest.skipIf(WINDOWS, "a terminal and POSIX signals")
    def test_a_terminal_line_is_redrawn_in_place(self):
        import pty
        for i in range(3):
            write_wav(self.dir / ("p%d.wav" % i), stored(tone(1, 1, 0.1), "pcm16"), "pcm16")
        primary, secondary = pty.openpty()
        run = subprocess.run(ORVANE + ["scale", "-o", "o", "--gain", "50", "p0.wav", "p1.wav",
                                       "p2.wav"], cwd=self.dir, stderr=secondary,
                             stdout=subprocess.DEVNULL)
        os.close(secondary)
        said = b""
        while True:
            try:
                chunk = os.read(primary, 4096)
            except OSError:
                break
            if not chunk:
                break
            said += chunk
        os.close(primary)
        self.assertEqual(run.returncode, 0)
        text = said.decode()
        self.assertIn("\rorvane: scaling 3/3 files", text)
        progress = text.split("orvane: 3 files")[0]
        self.assertEqual(progress.count("\n"), 1, repr(text))  # one line, ended once

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_a_stop_leaves_every_file_whole(self):
        # Large files in place, one at a time: the signal comes once the first
        # is replaced; every file is then its old bytes or its whole new ones.
        n, seconds = 16, 60
        x = stored(tone(seconds, 2, 0.3, rate=44100), "pcm16")
        write_wav(self.dir / "one.wav", x, "pcm16", rate=44100)
        original = (self.dir / "one.wav").read_bytes()
        self.assertEqual(orvane("scale", "-q", "one.wav", "want.wav", "50", cwd=self.dir)
                         .returncode, 0)
        want = (self.dir / "want.wav").read_bytes()
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                names = ["f%02d.wav" % i for i in range(n)]
                for name in names:
                    shutil.copyfile(self.dir / "one.wav", self.dir / name)
                first = os.stat(self.dir / names[0])
                proc = subprocess.Popen(ORVANE + ["scale", "--in-place", "--gain", "50", "-j", "1",
                                                  "--report", "r.json"] + names,
                                        cwd=self.dir, stderr=subprocess.PIPE, text=True)
                while proc.poll() is None:
                    now = os.stat(self.dir / names[0])
                    if (now.st_ino, now.st_mtime_ns) != (first.st_ino, first.st_mtime_ns):
                        break
                proc.send_signal(sig)
                _, err = proc.communicate()
                self.assertEqual(proc.returncode, status, err)
                kinds = [{original: "old", want: "new"}.get((self.dir / m).read_bytes(), "torn")
                         for m in names]
                self.assertNotIn("torn", kinds)
                self.assertEqual(kinds[0], "new")
                self.assertIn("old", kinds)  # the stop started no new file
                records = json.loads((self.dir / "r.json").read_text())["files"]
                for kind, r in zip(kinds, records):
                    self.assertEqual(r["action"] == "scaled", kind == "new", r)
                self.assertIn("(interrupted)", err)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if "f" == p.name[0]),
                         ["f%02d.wav" % i for i in range(n)])  # no scratch left beside them


if __name__ == "__main__":
    unittest.main(verbosity=2)
