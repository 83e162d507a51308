"""tamselorvane.peaks() against peaks computed here from a WAV file that
Python's wave module writes."""
import array
import os
import shutil
import tempfile
import unittest
import wave

import tamselorvane
from tamselorvane import waveform as peaks_module

try:
    import numpy
except ImportError:
    numpy = None


def write_stereo(path, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(1000)
        w.writeframes(array.array("h", [v for f in frames for v in f]).tobytes())


def expected(frames, spp, split):
    lanes = 2 if split else 1
    out = []
    for start in range(0, len(frames), spp):
        chunk = frames[start:start + spp]
        pixel = []
        for lane in range(lanes):
            if split:
                values = [f[lane] for f in chunk]
            else:  # the sum over the channels, divided towards zero
                values = [int((f[0] + f[1]) / 2) for f in chunk]
            pixel.append((min(values), max(values)))
        out.append(pixel)
    return out


class Peaks(unittest.TestCase):
    frames = [((i * 7919) % 65536 - 32768, -((i * 104729) % 65536 - 32768) - 1) for i in range(1001)]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tamselorvane-peaks-test.")
        self.addCleanup(shutil.rmtree, self.dir)
        self.wav = os.path.join(self.dir, "s.wav")
        write_stereo(self.wav, self.frames)

    def as_pixels(self, p):
        values = p.data.tolist() if numpy is not None else list(p.data)
        if numpy is not None:
            return [[tuple(lane) for lane in pixel] for pixel in values]
        n = p.channels
        return [[(values[(i * n + c) * 2], values[(i * n + c) * 2 + 1]) for c in range(n)]
                for i in range(p.length)]

    def test_the_record_and_every_pixel(self):
        for split in (False, True):
            with self.subTest(split=split):
                p = tamselorvane.peaks(self.wav, samples_per_pixel=100, split_channels=split)
                self.assertEqual((p.sample_rate, p.samples_per_pixel, p.bits, p.length),
                                 (1000, 100, 16, 11))
                self.assertEqual(p.channels, 2 if split else 1)
                if numpy is not None:
                    self.assertEqual((p.data.shape, p.data.dtype), ((11, p.channels, 2), numpy.int16))
                self.assertEqual(self.as_pixels(p), expected(self.frames, 100, split))

    def test_without_numpy_an_array_of_the_same_values(self):
        with_numpy = tamselorvane.peaks(self.wav, pixels_per_second=4, bits=8)
        saved, peaks_module._numpy = peaks_module._numpy, None
        try:
            plain = tamselorvane.peaks(self.wav, pixels_per_second=4, bits=8)
        finally:
            peaks_module._numpy = saved
        self.assertIsInstance(plain.data, array.array)
        self.assertEqual((plain.samples_per_pixel, plain.bits), (250, 8))
        flat = with_numpy.data.reshape(-1).tolist() if numpy is not None else list(with_numpy.data)
        self.assertEqual(list(plain.data), flat)
        self.assertEqual(list(plain.data)[:2], [v >> 8 for v in expected(self.frames, 250, False)[0][0]])

    def test_failures(self):
        with self.assertRaises(FileNotFoundError):
            tamselorvane.peaks(os.path.join(self.dir, "missing.wav"))
        text = os.path.join(self.dir, "text.wav")
        with open(text, "w") as f:
            f.write("not audio " * 20)
        with self.assertRaisesRegex(tamselorvane.LevelsError, "not a WAV file"):
            tamselorvane.peaks(text)
        with self.assertRaisesRegex(tamselorvane.LevelsError, "--bits is 8 or 16"):
            tamselorvane.peaks(self.wav, bits=12)


if __name__ == "__main__":
    unittest.main()
