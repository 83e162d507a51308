"""TamselOrvane from Python: scale a WAV file's volume, record the default input.

    import time, tamselorvane
    tamselorvane.scale("in.wav", "out.wav", 50)        # half the volume
    with tamselorvane.Recorder("take.wav") as take:    # records until the block ends
        time.sleep(3)
    print(take.seconds, "seconds recorded")

Failures raise ScaleError or RecorderError; each carries the library's
result code as `result`, and its text is the one the C header's
orvane_result_text / orvane_recorder_result_text give.
"""

import ctypes
import os

__all__ = ["scale", "Recorder", "Error", "ScaleError", "RecorderError",
           "SCALE_RESULTS", "RECORDER_RESULTS"]

OK = 999
REC_ERR_BUSY = 5

# The texts of tamselorvane.h, result by result.
SCALE_RESULTS = {
    999: "output written",
    1: "the input cannot be opened",
    2: "the output cannot be created",
    3: "a read or write failed; an output file is as it was",
    4: "the input's audio format cannot be scaled; nothing written",
}
RECORDER_RESULTS = {
    999: "recording",
    1: "no capture device could be opened",
    2: "the capture buffer could not be queued",
    3: "capture could not be started",
    4: "the file could not be created or written; nothing opened",
    5: "a recording is already running; nothing changed",
    -1: "audio, header or close failed; the header declares only the audio "
        "that reached the file",
    -2: "the device failed or dropped audio; the file holds what was captured",
    -3: "the device kept its buffers past Stop's 5 s; the file holds what came back",
}
UNKNOWN = "unknown result"


class Error(Exception):
    """A call into the library failed; `result` is its result code."""

    texts = {}

    def __init__(self, result, filename=None):
        super().__init__(self.texts.get(result, UNKNOWN))
        self.result = result
        self.filename = filename


class ScaleError(Error):
    """ORVANE returned something other than 999."""

    texts = SCALE_RESULTS


class RecorderError(Error):
    """OrvaneSoundRecorderStart failed, or Stop returned a negative result."""

    texts = RECORDER_RESULTS


def _library_path():
    explicit = os.environ.get("TAMSELORVANE_LIBRARY")
    if explicit:
        return explicit
    try:  # an installed copy knows where its library is, relative to itself
        from . import _installed
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY)
        if os.path.exists(beside):
            return beside
    except ImportError:
        pass
    return "TamselOrvane.dll" if os.name == "nt" else "libTamselOrvane.so.1"


_lib = None


def _library():
    global _lib
    if _lib is None:
        # The exports use the platform's standard calling convention.
        lib = (ctypes.WinDLL if os.name == "nt" else ctypes.CDLL)(_library_path())
        lib.ORVANE.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
        lib.ORVANE.restype = ctypes.c_int32
        lib.OrvaneSoundRecorderStart.argtypes = [ctypes.c_void_p]
        lib.OrvaneSoundRecorderStart.restype = ctypes.c_int32
        lib.OrvaneSoundRecorderStop.argtypes = []
        lib.OrvaneSoundRecorderStop.restype = ctypes.c_int32
        _lib = lib
    return _lib


def _utf16(path):
    """The library's path type: NUL-terminated UTF-16. (ctypes.c_wchar_p is
    UTF-32 on Linux, which the library would read as a one-letter name.)"""
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError("a path cannot contain NUL")
    # Undecodable bytes become lone surrogates, which the library refuses.
    return ctypes.create_string_buffer(text.encode("utf-16-le", "surrogatepass") + b"\0\0")


def scale(src, dst, percent):
    """Copies the WAV file `src` to `dst` with every sample scaled by
    `percent` / 100 (negative values invert). Raises ScaleError."""
    if isinstance(percent, bool) or not isinstance(percent, int):
        raise TypeError("percent must be an int")
    if not -2**31 <= percent < 2**31:
        raise ValueError("percent must fit 32 bits")
    result = _library().ORVANE(_utf16(src), _utf16(dst), percent)
    if result != OK:
        raise ScaleError(result, filename=(os.fspath(src), os.fspath(dst)))


class Recorder:
    """Records the default audio input into a new WAV file (44,100 Hz,
    16-bit mono) from entering the block to leaving it; `seconds` is then
    the whole seconds that the file's header declares."""

    def __init__(self, path):
        self.path = path
        self.seconds = None

    def __enter__(self):
        lib = _library()
        result = lib.OrvaneSoundRecorderStart(_utf16(self.path))
        if result != OK:
            # Stop follows every Start, except a refused one: while another
            # recording runs, Stop would end that one.
            if result != REC_ERR_BUSY:
                lib.OrvaneSoundRecorderStop()
            raise RecorderError(result, filename=os.fspath(self.path))
        return self

    def __exit__(self, exc_type, exc, tb):
        seconds = _library().OrvaneSoundRecorderStop()
        if seconds < 0:
            if exc_type is None:
                raise RecorderError(seconds, filename=os.fspath(self.path))
            return False  # the block's own exception says more
        self.seconds = seconds
        return False
