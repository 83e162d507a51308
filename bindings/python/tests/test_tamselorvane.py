"""The tamselorvane module against the library just built (TAMSELORVANE_LIBRARY),
recording from the real-time test device (ALSA_CONFIG_PATH)."""

import array
import os
import re
import subprocess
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
        for helper, table in (("orvane_result_text", tamselorvane.SCALE_RESULTS),
                              ("orvane_recorder_result_text", tamselorvane.RECORDER_RESULTS)):
            texts, default = header_texts(helper)
            self.assertEqual(texts, table, helper)
            self.assertEqual(default, tamselorvane.UNKNOWN, helper)

    def test_every_result_maps_to_its_exception_text(self):
        for cls, table in ((tamselorvane.ScaleError, tamselorvane.SCALE_RESULTS),
                           (tamselorvane.RecorderError, tamselorvane.RECORDER_RESULTS)):
            for result, text in table.items():
                e = cls(result)
                self.assertEqual((e.result, str(e)), (result, text))
            self.assertEqual(str(cls(12345)), tamselorvane.UNKNOWN)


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

    def test_every_error_result(self):
        adpcm = self.dir / "adpcm.wav"
        fmt = (0x11).to_bytes(2, "little") + (1).to_bytes(2, "little") + \
            (8000).to_bytes(4, "little") + (4055).to_bytes(4, "little") + \
            (256).to_bytes(2, "little") + (4).to_bytes(2, "little") + bytes([2, 0, 0xF9, 1])
        body = b"WAVE" + b"fmt " + len(fmt).to_bytes(4, "little") + fmt + \
            b"data" + (256).to_bytes(4, "little") + bytes(256)
        adpcm.write_bytes(b"RIFF" + len(body).to_bytes(4, "little") + body)
        existing = self.dir / "existing.wav"
        existing.write_bytes(b"keep me")
        cases = [
            (1, self.dir / "missing.wav", existing),
            (2, self.tone, self.dir / "no" / "dir.wav"),
            (4, adpcm, existing),
        ]
        if os.path.exists("/dev/full"):
            cases.append((3, self.tone, Path("/dev/full")))
        for result, src, dst in cases:
            with self.subTest(result=result):
                with self.assertRaises(tamselorvane.ScaleError) as caught:
                    tamselorvane.scale(src, dst, 50)
                self.assertEqual(caught.exception.result, result)
                self.assertEqual(str(caught.exception), tamselorvane.SCALE_RESULTS[result])
                self.assertIsInstance(caught.exception, tamselorvane.Error)
                self.assertEqual(existing.read_bytes(), b"keep me")

    def test_arguments_python_refuses_before_the_call(self):
        for bad in (2**31, -2**31 - 1):
            with self.assertRaises(ValueError):
                tamselorvane.scale(self.tone, self.dir / "x.wav", bad)
        for bad in (0.5, "50", True):
            with self.assertRaises(TypeError):
                tamselorvane.scale(self.tone, self.dir / "x.wav", bad)
        with self.assertRaises(ValueError):
            tamselorvane.scale(self.tone, str(self.dir / "x\0.wav"), 50)
        self.assertFalse((self.dir / "x.wav").exists())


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
        self.assertEqual(caught.exception.result, 4)
        self.assertEqual(str(caught.exception), tamselorvane.RECORDER_RESULTS[4])
        # Stop was called: the next recording is not refused as busy.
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
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        drained = []
        reader = threading.Thread(target=lambda: drained.append(len(fifo.read_bytes())))
        reader.start()
        with self.assertRaises(tamselorvane.RecorderError) as caught:
            with tamselorvane.Recorder(fifo):
                time.sleep(0.2)
        reader.join()
        self.assertEqual(caught.exception.result, -1)
        self.assertEqual(str(caught.exception), tamselorvane.RECORDER_RESULTS[-1])


if __name__ == "__main__":
    unittest.main()
