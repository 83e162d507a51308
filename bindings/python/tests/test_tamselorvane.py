"""The tamselorvane module against the library just built (TAMSELORVANE_LIBRARY),
recording from the real-time test device (ALSA_CONFIG_PATH)."""

import array
import errno
import os
import re
import subprocess
import struct
import sys
import tempfile
import threading
import time
import unittest
import wave
from pathlib import Path

import tamselorvane

SAMPLES = [0, 1, -1, 3, -3, 1000, -1001, 32767, -32768, 12345, -12345]


def write_wav(path, samples, rate=8000):
    with wave.open(os.fspath(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(array.array("h", samples).tobytes())


def read_wav(path):
    with wave.open(os.fspath(path), "rb") as w:
        data = array.array("h", w.readframes(w.getnframes()))
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), list(data)


def header_texts(helper):
    """The result texts that a helper of the C header returns, by value."""
    header = Path(os.environ["ORVANE_HEADER"]).read_text()
    values = {name: int(v) for name, v in
              re.findall(r"#define (ORVANE_\w+) \(?(-?\d+)\)?", header)}
    body = re.search(r"static inline const char \*%s\(int32_t result\) \{(.*?)\n\}" % helper,
                     header, re.S).group(1)
    texts = {}
    for name, literal in re.findall(r"case (\w+):\s*return ((?:\s*\"[^\"]*\")+);", body):
        texts[values[name]] = "".join(re.findall(r"\"([^\"]*)\"", literal))
    default = re.search(r"default:\s*return \"([^\"]*)\"", body).group(1)
    return texts, default


class Texts(unittest.TestCase):
    def test_the_same_texts_as_the_c_header(self):
        for helper, table, cls in (
                ("orvane_result_text", tamselorvane.SCALE_RESULTS, tamselorvane.ScaleError),
                ("orvane_recorder_result_text", tamselorvane.RECORDER_RESULTS,
                 tamselorvane.RecorderError)):
            texts, default = header_texts(helper)
            self.assertEqual(texts, table, helper)
            # Each exception says what the header's helper says for its result.
            for result, text in texts.items():
                e = cls(result)
                self.assertEqual((e.result, str(e)), (result, text))
            self.assertEqual(str(cls(12345)), default, helper)


class Scale(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        self.tone = self.dir / "tone.wav"
        write_wav(self.tone, SAMPLES)

    def tearDown(self):
        self.tmp.cleanup()

    def test_non_ascii_names_beyond_the_bmp(self):
        src = self.dir / "caf\u00e9 \U0001F3B5.wav"  # the note needs a surrogate pair
        dst = self.dir / "\u0434\u0430 \U0001F3B5 half.wav"
        write_wav(src, SAMPLES)
        tamselorvane.scale(src, dst, 50)
        rate, channels, width, got = read_wav(dst)
        self.assertEqual((rate, channels, width), (8000, 1, 2))
        self.assertEqual(got, [int(s * 0.5) for s in SAMPLES])  # truncated toward zero
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         sorted([src.name, dst.name, "tone.wav"]))

    def test_whole_names_not_their_first_letter(self):
        # UTF-32 read as UTF-16 would name "t" and write "p".
        (self.dir / "t").write_bytes(self.tone.read_bytes())
        os.chdir(self.dir)
        try:
            tamselorvane.scale("tone.wav", "plain.wav", 200)
        finally:
            os.chdir("/")
        self.assertTrue((self.dir / "plain.wav").exists())
        self.assertFalse((self.dir / "p").exists())
        self.assertEqual(read_wav(self.dir / "plain.wav")[3],
                         [max(-32768, min(32767, s * 2)) for s in SAMPLES])

    def test_str_bytes_and_path_arguments(self):
        for src, dst in ((str(self.tone), str(self.dir / "a.wav")),
                         (os.fsencode(self.tone), os.fsencode(self.dir / "b.wav"))):
            tamselorvane.scale(src, dst, -100)
            self.assertEqual(read_wav(os.fsdecode(dst))[3],
                             [max(-32768, min(32767, -s)) for s in SAMPLES])

    def test_failures_name_the_file_and_the_system_reason(self):
        adpcm = self.dir / "adpcm.wav"
        fmt = (0x11).to_bytes(2, "little") + (1).to_bytes(2, "little") + \
            (8000).to_bytes(4, "little") + (4055).to_bytes(4, "little") + \
            (256).to_bytes(2, "little") + (4).to_bytes(2, "little") + bytes([2, 0, 0xF9, 1])
        body = b"WAVE" + b"fmt " + len(fmt).to_bytes(4, "little") + fmt + \
            b"data" + (256).to_bytes(4, "little") + bytes(256)
        adpcm.write_bytes(b"RIFF" + len(body).to_bytes(4, "little") + body)
        existing = self.dir / "existing.wav"
        existing.write_bytes(b"keep me")
        missing, no_dir = self.dir / "missing.wav", self.dir / "no" / "dir.wav"
        # result, src, dst, the OSError subclass (None: not a file-system
        # cause), filename, filename2, errno, the raw values (raw=True: the
        # library's own findings, without the RIFF check's)
        both = (False, True)
        cases = [
            (1, missing, existing, FileNotFoundError, missing, None, errno.ENOENT, both),
            (1, self.dir, existing, IsADirectoryError, self.dir, None, errno.EISDIR, (False,)),
            (2, self.tone, no_dir, FileNotFoundError, no_dir, None, errno.ENOENT, both),
            (4, adpcm, existing, None, None, None, None, both),
        ]
        if os.path.exists("/dev/full"):
            cases.append((3, self.tone, Path("/dev/full"), OSError, self.tone, Path("/dev/full"),
                          errno.ENOSPC, both))
        for result, src, dst, kind, name, name2, code, raws in cases:
            for raw in raws:
                with self.subTest(result=result, src=src.name, raw=raw):
                    with self.assertRaises(tamselorvane.ScaleError) as caught:
                        tamselorvane.scale(src, dst, 50, raw=raw)
                    e = caught.exception
                    self.assertEqual(e.result, result)
                    self.assertIsInstance(e, tamselorvane.Error)
                    self.assertEqual(existing.read_bytes(), b"keep me")
                    if kind is None:
                        self.assertNotIsInstance(e, OSError)
                        self.assertEqual(str(e), tamselorvane.SCALE_RESULTS[result])
                        continue
                    self.assertIsInstance(e, kind)
                    self.assertEqual((e.filename, e.filename2, e.errno),
                                     (os.fspath(name), name2 and os.fspath(name2), code))
                    self.assertIn(os.strerror(code), str(e))

    def test_non_wav_input_is_refused_unless_raw_as_the_cli_does(self):
        riff = self.tone.read_bytes()
        # name, bytes, what the file is: "wav" (RIFF/WAVE or RF64/BW64 at
        # the start), "other" (anything else) or "container" (audio the
        # library itself recognises and refuses, raw or not)
        inputs = [
            ("empty", b"", "other"),
            ("short RIFF", b"RIFF\x04\x00\x00\x00WAV", "other"),
            ("text", b"just some words, not audio at all\n" * 4, "other"),
            ("RIFF AVI", riff[:8] + b"AVI " + riff[12:], "other"),
            ("mp3 with ID3", b"ID3\x04\x00\x00\x00\x00\x00\x0a" + bytes(10) + b"\xff\xfb" +
             bytes(300), "container"),
            ("bare mp3 frames", b"\xff\xfb\x90\x64" + bytes(400), "container"),
            ("ogg", b"OggS\x00\x02" + bytes(200), "container"),
            ("flac", b"fLaC\x00\x00\x00\x22" + bytes(200), "container"),
            ("big-endian RIFX", b"RIFX" + riff[4:], "container"),
            ("WAV", riff, "wav"),
            ("RF64 marker", b"RF64" + riff[4:], "wav"),
        ]
        cli = os.environ["ORVANE_CLI"]
        src, py_out, cli_out = self.dir / "input.bin", self.dir / "py.out", self.dir / "cli.out"
        for name, content, kind in inputs:
            src.write_bytes(content)
            for raw in (False, True):
                with self.subTest(input=name, raw=raw):
                    for out in (py_out, cli_out):
                        out.write_bytes(b"keep me")
                    refused = None
                    try:
                        tamselorvane.scale(src, py_out, 50, raw=raw)
                    except tamselorvane.ScaleError as e:
                        refused = e
                    if refused is not None:
                        self.assertEqual(refused.result, 4)
                        self.assertEqual(py_out.read_bytes(), b"keep me")
                    # Python's own check refuses whatever is not RIFF/WAVE.
                    self.assertEqual(isinstance(refused, tamselorvane.NotWaveError),
                                     not raw and kind != "wav")
                    if raw and kind == "container":
                        # The library's own refusal, where orvane --raw
                        # hides the magic from it.
                        self.assertIsNotNone(refused)
                        continue
                    args = [cli, "scale", "-qf"] + (["--raw"] if raw else []) + \
                        [str(src), str(cli_out), "50"]
                    cli_ok = subprocess.run(args, capture_output=True).returncode == 0
                    self.assertEqual(refused is None, cli_ok)
                    self.assertEqual(py_out.read_bytes(), cli_out.read_bytes())
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["cli.out", "input.bin", "py.out", "tone.wav"])

    def test_a_pipe_is_not_read_by_the_check(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        out = self.dir / "out.wav"
        with self.assertRaises(tamselorvane.NotWaveError):
            tamselorvane.scale(fifo, out, 50)  # with no writer: an open that waited would hang
        self.assertFalse(out.exists())
        writer = threading.Thread(target=lambda: fifo.write_bytes(self.tone.read_bytes()))
        writer.start()
        try:
            tamselorvane.scale(fifo, out, 50, raw=True)
        finally:
            writer.join()
        self.assertEqual(read_wav(out)[3], [int(s * 0.5) for s in SAMPLES])

    def test_latin1_names_as_bytes_and_as_escaped_str(self):
        # Bytes that are not UTF-8 (an old archive's Latin-1 "café") name a
        # file on Linux; Python decodes them as lone surrogates U+DC80-U+DCFF.
        if sys.platform != "linux":
            self.skipTest("Linux names are bytes")
        src = os.fsencode(self.dir) + b"/caf\xe9.wav"
        dst_bytes = os.fsencode(self.dir) + b"/half \xe9\xff.wav"
        with open(src, "wb") as f:
            f.write(self.tone.read_bytes())
        for dst in (dst_bytes, os.fsdecode(dst_bytes)):
            with self.subTest(dst=type(dst).__name__):
                tamselorvane.scale(os.fsdecode(src) if isinstance(dst, str) else src, dst, 50)
                self.assertIn(os.path.basename(dst_bytes), os.listdir(os.fsencode(self.dir)))
                self.assertEqual(read_wav(os.fsdecode(dst_bytes))[3], [int(s * 0.5) for s in SAMPLES])
                os.unlink(dst_bytes)

    def test_any_integral_percent(self):
        class Index:  # what numpy.int64 and friends provide
            def __index__(self):
                return -50
        for percent in (Index(), 2**31 - 1, -2**31):
            with self.subTest(percent=percent):
                tamselorvane.scale(self.tone, self.dir / "x.wav", percent)
        self.assertEqual(read_wav(self.dir / "x.wav")[3],
                         [-32768 if s > 0 else 32767 if s < 0 else 0 for s in SAMPLES])
        (self.dir / "x.wav").unlink()

    def test_arguments_python_refuses_before_the_call(self):
        for bad in (2**31, -2**31 - 1):
            with self.assertRaises(ValueError):
                tamselorvane.scale(self.tone, self.dir / "x.wav", bad)
        for bad in (0.5, "50", True, None):
            with self.assertRaises(TypeError):
                tamselorvane.scale(self.tone, self.dir / "x.wav", bad)
        with self.assertRaises(ValueError):
            tamselorvane.scale(self.tone, str(self.dir / "x\0.wav"), 50)
        with self.assertRaises(TypeError):
            tamselorvane.scale(self.tone, self.dir / "x.wav", 50, True)  # raw is keyword-only
        self.assertFalse((self.dir / "x.wav").exists())


class Levels(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_the_measurement_and_a_false_claim(self):
        # A 1 kHz sine at -20 dBFS, 3 s: -23 LUFS in one channel (-3 dB of a
        # sine's power), and a PEAK chunk that claims twice its peak.
        import math
        import struct
        rate, peak = 48000, 10 ** (-20 / 20)
        samples = [round(32767 * peak * math.sin(2 * math.pi * 1000 * i / rate))
                   for i in range(3 * rate)]
        data = array.array("h", samples).tobytes()
        fmt = struct.pack("<HHIIHH", 1, 1, rate, 2 * rate, 2, 16)
        claim = struct.pack("<IIfI", 1, 0, 2 * peak, 12)
        body = (b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"PEAK" +
                struct.pack("<I", len(claim)) + claim + b"data" + struct.pack("<I", len(data)) +
                data)
        (self.path / "tone.wav").write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
        report = tamselorvane.levels(self.path / "tone.wav")
        self.assertAlmostEqual(report["levels"]["integrated_lufs"], -23.0, delta=0.2)
        self.assertAlmostEqual(report["levels"]["channels"][0]["sample_peak_dbfs"], -20.0,
                               delta=0.01)
        self.assertFalse(report["claims"]["peak_chunk"][0]["matches"])
        self.assertIsNone(report["claims"]["bext"])
        self.assertFalse(report["consistent"])

    def test_scaling_to_a_level_takes_the_closest_percent_that_does_not_pass_it(self):
        import math
        rate = 48000
        samples = [round(3276.7 * math.sin(2 * math.pi * 1000 * i / rate))
                   for i in range(3 * rate)]  # a -20 dBFS sine: -23 LUFS
        tone = self.path / "tone.wav"
        write_wav(tone, samples, rate)
        peak = max(abs(v) for v in samples)
        cases = [
            {"peak": -6.0},
            {"loudness": -26.0},
            {"loudness": -14.0, "true_peak": -12.0},  # the ceiling decides
        ]
        for asked in cases:
            with self.subTest(asked=asked):
                out = self.path / "out.wav"
                percent = tamselorvane.scale(tone, out, **asked)
                # The same bytes as the library's own call with that percent.
                tamselorvane.scale(tone, self.path / "same.wav", percent)
                self.assertEqual(out.read_bytes(), (self.path / "same.wav").read_bytes())
                got = max(abs(v) for v in read_wav(out)[3])
                if "peak" in asked:
                    limit = 32768 * 10 ** (asked["peak"] / 20)
                    self.assertLessEqual(got, limit)
                    self.assertGreater(round(peak * (percent + 1) / 100), limit)
                measured = tamselorvane.levels(out)["levels"]
                if "loudness" in asked:
                    self.assertLessEqual(measured["integrated_lufs"], asked["loudness"])
                if "true_peak" in asked:
                    self.assertLessEqual(measured["true_peak_dbtp"], asked["true_peak"])
        self.assertEqual(tamselorvane.scale(tone, self.path / "l.wav", loudness=-26.0), 70)
        self.assertAlmostEqual(tamselorvane.levels(self.path / "l.wav")["levels"]
                               ["integrated_lufs"], -26.0, delta=0.2)

    def test_a_level_that_cannot_be_reached_writes_nothing(self):
        write_wav(self.path / "silent.wav", [0] * 8000)
        with self.assertRaises(tamselorvane.LevelsError) as caught:
            tamselorvane.scale(self.path / "silent.wav", self.path / "out.wav", peak=-1.0)
        self.assertIn("silent", str(caught.exception))
        self.assertFalse((self.path / "out.wav").exists())
        for bad in ({"percent": 50, "peak": -1.0}, {"raw": True, "loudness": -16.0}, {}):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                tamselorvane.scale(self.path / "silent.wav", self.path / "out.wav", **bad)
        with self.assertRaises(ValueError):
            tamselorvane.scale(self.path / "silent.wav", self.path / "out.wav",
                               loudness=float("nan"))
        self.assertFalse((self.path / "out.wav").exists())

    def test_a_file_it_cannot_measure(self):
        (self.path / "text.wav").write_bytes(b"not a wave file at all")
        with self.assertRaises(tamselorvane.LevelsError) as caught:
            tamselorvane.levels(self.path / "text.wav")
        self.assertIn("not a WAV file", str(caught.exception))

    def test_a_missing_file_is_file_not_found_everywhere(self):
        missing = self.path / "missing.wav"
        calls = {
            "levels": lambda: tamselorvane.levels(missing),
            "scale": lambda: tamselorvane.scale(missing, self.path / "o.wav", 50),
            "scale raw": lambda: tamselorvane.scale(missing, self.path / "o.wav", 50, raw=True),
            "scale to a level": lambda: tamselorvane.scale(missing, self.path / "o.wav",
                                                           loudness=-23.0),
        }
        for name, call in calls.items():
            with self.subTest(name), self.assertRaises(FileNotFoundError) as caught:
                call()
            self.assertEqual(caught.exception.filename, os.fspath(missing))
            self.assertIsInstance(caught.exception, tamselorvane.Error)
        self.assertFalse((self.path / "o.wav").exists())


class Package(unittest.TestCase):
    def test_version_and_type_information(self):
        self.assertEqual(tamselorvane.__version__, os.environ["ORVANE_VERSION"])
        self.assertTrue((Path(tamselorvane.__file__).parent / "py.typed").is_file())


class Record(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_short_recording(self):
        path = self.dir / "take \u00e9.wav"
        with tamselorvane.Recorder(path) as take:
            time.sleep(1.3)
        self.assertEqual(take.seconds, 1)
        rate, channels, width, samples = read_wav(path)
        self.assertEqual((rate, channels, width), (44100, 1, 2))
        self.assertGreaterEqual(len(samples), 44100)
        self.assertTrue(any(samples), "the test device's ramp is not silent")

    def test_a_file_that_cannot_be_created_and_then_a_good_one(self):
        with self.assertRaises(tamselorvane.RecorderError) as caught:
            with tamselorvane.Recorder(self.dir / "no" / "such.wav"):
                self.fail("the block ran")
        e = caught.exception
        self.assertEqual(e.result, 4)
        self.assertIsInstance(e, OSError)
        self.assertEqual(e.filename, os.fspath(self.dir / "no" / "such.wav"))
        self.assertTrue(str(e).startswith(tamselorvane.RECORDER_RESULTS[4]), str(e))
        # The failed Start left nothing running: the next one is not refused as busy.
        with tamselorvane.Recorder(self.dir / "after.wav") as take:
            pass
        self.assertEqual(take.seconds, 0)

    def test_busy_leaves_the_running_recording_alone(self):
        with tamselorvane.Recorder(self.dir / "first.wav") as first:
            with self.assertRaises(tamselorvane.RecorderError) as caught:
                with tamselorvane.Recorder(self.dir / "second.wav"):
                    pass
            self.assertEqual(caught.exception.result, 5)
            time.sleep(1.2)
        self.assertEqual(first.seconds, 1)
        self.assertFalse((self.dir / "second.wav").exists())

    def test_refused_starts_never_end_another_threads_recording(self):
        # One thread records short takes; others keep trying to start, on a
        # path that cannot be created (4 when idle, 5 while a take runs) and
        # on a good one (5, or a take of their own). A Stop after any of
        # those refusals would cut a running take to a few frames.
        hold, takes, stop = 0.15, 12, threading.Event()
        frames, errors = [], []

        def recorder():
            try:
                for i in range(takes):
                    path = self.dir / ("take%d.wav" % i)
                    while True:
                        try:
                            with tamselorvane.Recorder(path):
                                time.sleep(hold)
                            break
                        except tamselorvane.RecorderError as e:
                            if e.result != 5:  # the good path's thread is recording
                                raise
                    frames.append(len(read_wav(path)[3]))
            except Exception as e:  # reported below, not lost in the thread
                errors.append(e)
            finally:
                stop.set()

        def intruder(path, hold_own):
            results = set()
            while not stop.is_set():
                try:
                    with tamselorvane.Recorder(path):
                        time.sleep(hold_own)
                except tamselorvane.RecorderError as e:
                    results.add(e.result)
            return results

        seen = []
        threads = [threading.Thread(target=recorder)]
        threads += [threading.Thread(target=lambda: seen.append(intruder(self.dir / "no" / "x.wav", 0)))
                    for _ in range(2)]
        threads.append(threading.Thread(
            target=lambda: seen.append(intruder(self.dir / "other.wav", hold))))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(frames), takes)
        # At least two thirds of the hold, at 44,100 frames a second.
        self.assertTrue(all(n >= hold * 44100 * 2 / 3 for n in frames), frames)
        self.assertEqual(set().union(*seen[:2]), {4, 5})

    def test_no_capture_device(self):
        # ALSA reads its configuration once per process: a process of its own.
        env = dict(os.environ, ALSA_CONFIG_PATH=os.environ["ORVANE_NO_DEVICE_CONF"])
        code = ("import tamselorvane, sys\n"
                "try:\n"
                "    with tamselorvane.Recorder(sys.argv[1]): pass\n"
                "except tamselorvane.RecorderError as e:\n"
                "    print(e.result, e)\n")
        out = subprocess.run([sys.executable, "-c", code, str(self.dir / "none.wav")], env=env,
                             capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(out, "1 " + tamselorvane.RECORDER_RESULTS[1])

    def test_a_header_that_cannot_be_written(self):
        # /dev/full refuses the first header: Start fails, nothing runs.
        with self.assertRaises(tamselorvane.RecorderError) as caught:
            with tamselorvane.Recorder("/dev/full"):
                self.fail("Start into /dev/full succeeded")
        e = caught.exception
        self.assertEqual(e.result, tamselorvane.REC_ERR_FILE)
        self.assertIsInstance(e, OSError)
        self.assertEqual(e.filename, "/dev/full")
        self.assertTrue(str(e).startswith(tamselorvane.RECORDER_RESULTS[4]), str(e))

    def test_a_fifo_is_one_stream(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        # A reader that takes the stream header and leaves: the audio after
        # it cannot be written (EPIPE), so Stop reports the write failure.
        def leaves():
            fd = os.open(fifo, os.O_RDONLY)
            os.read(fd, 44)
            os.close(fd)
        reader = threading.Thread(target=leaves)
        reader.start()
        with self.assertRaises(tamselorvane.RecorderError) as caught:
            with tamselorvane.Recorder(fifo):
                reader.join()
                time.sleep(1.2)
        e = caught.exception
        self.assertEqual(e.result, -1)
        self.assertIsInstance(e, OSError)
        self.assertEqual(e.filename, os.fspath(fifo))
        self.assertTrue(str(e).startswith(tamselorvane.RECORDER_RESULTS[-1]), str(e))
        # A reader to the end gets one header declaring 2 GiB, then the
        # audio, and Stop ends cleanly.
        drained = []
        reader = threading.Thread(target=lambda: drained.append(fifo.read_bytes()))
        reader.start()
        with tamselorvane.Recorder(fifo) as rec:
            time.sleep(1.2)
        reader.join()
        data = drained[0]
        self.assertGreaterEqual(rec.seconds, 1)
        self.assertEqual(data[:4], b"RIFF")
        self.assertEqual(data.count(b"RIFF"), 1)
        self.assertEqual(struct.unpack_from("<I", data, 40)[0], 2**31)
        self.assertGreaterEqual(len(data) - 44, rec.seconds * 88200)
        self.assertEqual((len(data) - 44) % 2, 0)

if __name__ == "__main__":
    unittest.main()
