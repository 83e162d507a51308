"""TamselOrvane from Python: scale a WAV file's volume, record the default input.

    import time, tamselorvane
    tamselorvane.scale("in.wav", "out.wav", 50)        # half the volume
    with tamselorvane.Recorder("take.wav") as take:    # records until the block ends
        time.sleep(3)
    print(take.seconds, "seconds recorded")

`levels(path)` measures a file (loudness, true and sample peaks, what its
level chunks claim) through the orvane program, which ships with the
library; `scale(src, dst, loudness=-16, true_peak=-1)` and the like scale to
a level through it. Failures raise ScaleError or RecorderError; each carries the library's
result code as `result`. Where the cause is the file system (an input that
cannot be opened, an output that cannot be created, a failed read or
write), the exception is also the matching OSError subclass
(FileNotFoundError, PermissionError, ...) with `filename`, `filename2` and,
where the library knows it, `errno`. Otherwise its text is the one the C
header's orvane_result_text / orvane_recorder_result_text give.

The library is found in this order: the file that TAMSELORVANE_LIBRARY
names; a copy packaged beside this module; the library of the install this
module came with; the system's search path.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import operator
import os
import re
import shutil
import stat
import subprocess
from concurrent.futures import Executor, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Type, Union

__version__ = "1.0.0.1"

__all__ = ["scale", "levels", "peaks", "Peaks", "normalize", "NormalizeResult", "FileLevels",
           "Recorder", "Error", "ScaleError", "RecorderError", "NotWaveError", "LevelsError",
           "SCALE_RESULTS", "RECORDER_RESULTS", "__version__"]

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

OK = 999
ERR_OPEN_INPUT = 1
ERR_OPEN_OUTPUT = 2
ERR_IO = 3
ERR_FORMAT = 4
REC_ERR_FILE = 4
REC_STOP_WRITE_FAILED = -1

# The texts of tamselorvane.h, result by result.
SCALE_RESULTS: Dict[int, str] = {
    999: "output written",
    1: "the input cannot be opened",
    2: "the output cannot be created",
    3: "a read or write failed; an output file is as it was",
    4: "the input's audio format cannot be scaled; nothing written",
}
RECORDER_RESULTS: Dict[int, str] = {
    999: "recording",
    1: "no capture device could be opened",
    2: "the device did not take the capture buffers",
    3: "capture could not be started",
    4: "the file could not be created or written; nothing opened",
    5: "a recording is already running; nothing changed",
    -1: "audio, header or close failed; the header declares only the audio "
        "that reached the file",
    -2: "the device failed or dropped audio; the file holds what was captured",
    -3: "the device did not stop within 750 ms; the file holds what it delivered before",
}
UNKNOWN = "unknown result"


class Error(Exception):
    """A call into the library failed; `result` is its result code."""

    texts: Dict[int, str] = {}

    def __init__(self, result: int, message: Optional[str] = None) -> None:
        super().__init__(message if message is not None else self.texts.get(result, UNKNOWN))
        self.result = result


class ScaleError(Error):
    """ORVANE returned something other than 999, or scale() refused the input."""

    texts = SCALE_RESULTS


class NotWaveError(ScaleError):
    """scale() refused an input that is not RIFF/WAVE (raw=False); nothing written."""


class LevelsError(Error):
    """levels(), or scale() to a level, could not measure or scale the file;
    `result` is orvane's exit status."""


class RecorderError(Error):
    """OrvaneSoundRecorderStart failed, or Stop returned a negative result."""

    texts = RECORDER_RESULTS


class _FileCause:
    """Mixed into an Error together with an OSError subclass."""

    def __init__(self, result: int, err: Optional[int], text: str, filename: Any,
                 filename2: Any = None) -> None:
        reason = os.strerror(err) if err else text
        OSError.__init__(self, err, reason, filename, None, filename2)  # type: ignore[arg-type]
        self.result = result

    def __str__(self) -> str:
        if self.errno:  # type: ignore[attr-defined]
            return OSError.__str__(self)  # type: ignore[arg-type]
        names = [repr(n) for n in (self.filename, self.filename2)  # type: ignore[attr-defined]
                 if n is not None]
        return "%s: %s" % (self.strerror, " -> ".join(names))  # type: ignore[attr-defined]


_file_classes: Dict[Tuple[type, type], type] = {}


def _file_error(base: Type[Error], result: int, err: Optional[int], filename: Any,
                filename2: Any = None) -> Error:
    """`base` and, by Python's own errno mapping, the matching OSError subclass."""
    kind = type(OSError(err, "")) if err else OSError
    cls = _file_classes.get((base, kind))
    if cls is None:
        cls = type(base.__name__, (_FileCause, base, kind), {"__module__": __name__})
        cls.__qualname__ = "%s.%s" % (base.__name__, kind.__name__)
        _file_classes[(base, kind)] = cls
    return cls(result, err, base.texts.get(result, UNKNOWN), filename, filename2)


_LIBRARY_NAME = "TamselOrvane.dll" if os.name == "nt" else "libTamselOrvane.so.1"


def _library_path() -> str:
    explicit = os.environ.get("TAMSELORVANE_LIBRARY")
    if explicit:
        return explicit
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.join(here, _LIBRARY_NAME)
    if os.path.exists(beside):
        return beside
    try:  # an install made by CMake knows where its library is, relative to itself
        from . import _installed
        installed = os.path.normpath(os.path.join(here, _installed.LIBRARY))
        if os.path.exists(installed):
            return installed
    except ImportError:
        pass
    if os.name == "nt":
        # LoadLibrary of a bare name no longer searches PATH for Python 3.8+.
        found = ctypes.util.find_library("TamselOrvane")
        if found:
            return found
    return _LIBRARY_NAME  # the dynamic loader's own search


_lib: Any = None


def _library() -> Any:
    global _lib
    if _lib is None:
        path = _library_path()
        if os.name == "nt":
            # The exports are __stdcall; the DLL's own folder is searched
            # for anything it loads.
            folder = os.path.dirname(os.path.abspath(path)) if os.path.dirname(path) else None
            cookie = os.add_dll_directory(folder) if folder else None  # type: ignore[attr-defined]
            try:
                lib = ctypes.WinDLL(path, use_last_error=True)  # type: ignore[attr-defined]
            finally:
                if cookie is not None:
                    cookie.close()
        else:
            lib = ctypes.CDLL(path, use_errno=True)
        lib.ORVANE.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32]
        lib.ORVANE.restype = ctypes.c_int32
        lib.OrvaneSoundRecorderStart.argtypes = [ctypes.c_void_p]
        lib.OrvaneSoundRecorderStart.restype = ctypes.c_int32
        lib.OrvaneSoundRecorderStop.argtypes = []
        lib.OrvaneSoundRecorderStop.restype = ctypes.c_int32
        _lib = lib
    return _lib


def _utf16(path: StrPath) -> ctypes.Array:
    """The library's path type: NUL-terminated UTF-16. (ctypes.c_wchar_p is
    UTF-32 on Linux, which the library would read as a one-letter name.)
    Undecodable bytes of a Linux name travel as the lone surrogates
    U+DC80-U+DCFF that os.fsdecode gives them; the library turns them back
    into the same bytes."""
    text = os.fsdecode(os.fspath(path))
    if "\0" in text:
        raise ValueError("a path cannot contain NUL")
    return ctypes.create_string_buffer(text.encode("utf-16-le", "surrogatepass") + b"\0\0")


def _with_error(call: Any) -> Tuple[int, Optional[int]]:
    """A library call's result, and the errno it left for this thread."""
    if os.name == "nt":
        # The DLL's C runtime is not Python's, so its errno is out of reach;
        # GetLastError is the thread's, and OSError maps it onto an errno.
        ctypes.set_last_error(0)  # type: ignore[attr-defined]
        result = call()
        code = ctypes.get_last_error()  # type: ignore[attr-defined]
        return result, (OSError(None, "", None, code).errno if code else None)
    ctypes.set_errno(0)
    result = call()
    return result, ctypes.get_errno() or None


# The rule orvane scale applies: RIFF, RF64 or BW64, a size, then WAVE.
_WAVE_CONTAINERS = (b"RIFF", b"RF64", b"BW64")


def _is_riff_wave(head: bytes) -> bool:
    return len(head) >= 12 and head[:4] in _WAVE_CONTAINERS and head[8:12] == b"WAVE"


def _check_wave(src: StrPath, dst: StrPath) -> None:
    """Refuses an input that the library would copy byte by byte."""
    try:
        # Not opened first: opening a FIFO waits for a writer.
        mode = os.stat(src).st_mode
        if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISSOCK(mode):
            # A pipe or device can be read once: looking would consume it.
            raise NotWaveError(ERR_FORMAT, "%r is a pipe or device and cannot be checked "
                               "without reading it; nothing written (raw=True scales it "
                               "unchecked)" % (os.fspath(src),))
        with open(os.fspath(src), "rb") as f:
            head = f.read(12)
    except OSError as e:
        raise _file_error(ScaleError, ERR_OPEN_INPUT, e.errno, os.fspath(src)) from None
    if not _is_riff_wave(head):
        raise NotWaveError(ERR_FORMAT, "%r is not a RIFF/WAVE file; nothing written (raw=True "
                           "scales it as a 44-byte header and 16-bit samples)" % (os.fspath(src),))


def scale(src: StrPath, dst: StrPath, percent: Optional[int] = None, *, raw: bool = False,
          peak: Optional[float] = None, true_peak: Optional[float] = None,
          loudness: Optional[float] = None) -> int:
    """Copies the WAV file `src` to `dst` with every sample scaled by
    `percent` / 100 (negative values invert); `dst` is replaced only once the
    copy is complete, and may be `src` itself. Returns the percent used.

    Instead of `percent`, a level: `peak` (dBFS, the largest sample),
    `true_peak` (dBTP) or `loudness` (LUFS, EBU R128); given together, each
    is a limit. The orvane program measures `src` and scales it by the whole
    percent closest to the level that does not pass it, as `orvane scale
    --peak ...` does, and that percent is returned. When it cannot (silence,
    audio too short to measure, a file it cannot read), LevelsError carries
    orvane's message and nothing is written.

    `percent` is any integer type (int, numpy.int64, ...) within 32 bits.
    An input that is not RIFF/WAVE (RF64 and BW64 included), or a pipe or
    device, which cannot be looked at without consuming it, raises
    NotWaveError and nothing is written. `raw=True` hands the input to the
    library unchecked: it keeps the first 44 bytes of a file that is not
    RIFF/WAVE and scales every later 16-bit word, but still refuses the
    audio containers it recognises (MP3, Ogg, FLAC, AIFF, ...) with result
    4. Raises ScaleError, which is also an OSError subclass when the cause
    is the file system."""
    levels_asked = [(flag, value, unit) for flag, value, unit in
                    (("--peak", peak, "dBFS"), ("--true-peak", true_peak, "dBTP"),
                     ("--loudness", loudness, "LUFS")) if value is not None]
    if levels_asked:
        if percent is not None or raw:
            raise TypeError("a level is instead of percent, and raw=True has no level")
        return _scale_to_level(src, dst, levels_asked)
    if percent is None:
        raise TypeError("scale() needs percent, or a level: peak, true_peak or loudness")
    if isinstance(percent, bool):
        raise TypeError("percent must be an integer, not bool")
    try:
        percent = operator.index(percent)
    except TypeError:
        raise TypeError("percent must be an integer, not %s" % type(percent).__name__) from None
    if not -2**31 <= percent < 2**31:
        raise ValueError("percent must fit 32 bits")
    wide_src, wide_dst = _utf16(src), _utf16(dst)
    if not raw:
        _check_wave(src, dst)
    result, err = _with_error(lambda: _library().ORVANE(wide_src, wide_dst, percent))
    if result == OK:
        return percent
    names = {ERR_OPEN_INPUT: (src, None), ERR_OPEN_OUTPUT: (dst, None), ERR_IO: (src, dst)}
    if result in names:
        first, second = names[result]
        raise _file_error(ScaleError, result, err, os.fspath(first),
                          None if second is None else os.fspath(second))
    raise ScaleError(result)


def _orvane_path() -> str:
    """The orvane program: TAMSELORVANE_ORVANE, else the one packaged beside
    this module, else beside the library (a build tree) or in the bin/ beside
    its lib/ or lib/<triplet>/ (an install), else PATH."""
    explicit = os.environ.get("TAMSELORVANE_ORVANE")
    if explicit:
        return explicit
    exe = "orvane.exe" if os.name == "nt" else "orvane"
    packaged = os.path.join(os.path.dirname(os.path.abspath(__file__)), exe)
    if os.path.exists(packaged):
        return packaged
    library = _library_path()
    if os.path.dirname(library):
        folder = os.path.dirname(os.path.abspath(library))
        for candidate in (os.path.join(folder, exe), os.path.join(folder, os.pardir, "bin", exe),
                          os.path.join(folder, os.pardir, os.pardir, "bin", exe)):
            if os.path.exists(candidate):
                return os.path.normpath(candidate)
    return shutil.which(exe) or exe


def _input_exists(path: StrPath, base: Type[Error]) -> None:
    """A missing or unreadable input is the OSError of its errno (and `base`),
    as scale() raises it, before any program runs."""
    name = os.fsdecode(os.fspath(path))
    try:
        if not stat.S_ISFIFO(os.stat(name).st_mode):  # opening a FIFO waits for a writer
            with open(name, "rb"):
                pass
    except OSError as e:
        raise _file_error(base, ERR_OPEN_INPUT, e.errno, name) from None


def _run_orvane(args: list) -> "subprocess.CompletedProcess[bytes]":
    try:
        return subprocess.run([_orvane_path()] + args, stdin=subprocess.DEVNULL,
                              capture_output=True, check=False)
    except OSError as e:
        raise LevelsError(1, "cannot run the orvane program (%s)" % e) from None


def _level_options(asked: list) -> list:
    """`--peak=-1.0dBFS` and the like, from (flag, value, unit)."""
    options = []
    for flag, value, unit in asked:
        if isinstance(value, bool):
            raise TypeError("a level must be a number, not bool")
        level = float(value)
        if level != level or level in (float("inf"), float("-inf")):
            raise ValueError("a level must be finite")
        options.append("%s=%r%s" % (flag, level, unit))
    return options


def _scale_to_level(src: StrPath, dst: StrPath, asked: list) -> int:
    """`orvane scale --peak ... SRC DST`; the percent it chose."""
    options = _level_options(asked)
    _input_exists(src, LevelsError)
    # -f: like the library's call, scale() replaces an existing dst.
    run = _run_orvane(["scale", "-f"] + options +
                      ["--", os.fsdecode(os.fspath(src)), os.fsdecode(os.fspath(dst))])
    said = run.stderr.decode(errors="replace")
    # orvane says what it measured and chose: "...; 70% gives ...".
    chosen = re.search(r"; (-?\d+)% gives ", said)
    if run.returncode != 0 or chosen is None:
        raise LevelsError(run.returncode, said.strip() or "orvane scale failed")
    return int(chosen.group(1))


def levels(path: StrPath) -> Dict[str, Any]:
    """Measures the WAV file `path` as `orvane info --levels --json` does and
    returns its report: "levels" (integrated_lufs, range_lu, true_peak_dbtp,
    max_momentary_lufs, max_short_term_lufs and per-channel peaks), "claims"
    (what its PEAK, bext and levl chunks say, each with "matches"), "format",
    "data", "chunks", "problems" and "consistent"; the keys are in `man
    orvane`. A value that does not exist is None. Raises LevelsError when the
    file cannot be read or is not a WAV file; a missing file is also
    FileNotFoundError (an unreadable one PermissionError, and so on)."""
    name = os.fsdecode(os.fspath(path))
    _input_exists(name, LevelsError)
    run = _run_orvane(["info", "--levels", "--json", "--", name])
    # Exit status 1 also for a file that is not consistent: its report is there.
    try:
        report = json.loads(run.stdout)["files"][0]
    except (ValueError, KeyError, IndexError):
        raise LevelsError(run.returncode, run.stderr.decode(errors="replace").strip()) from None
    if "error" in report:
        raise LevelsError(run.returncode, report["error"])
    return report


@dataclass(frozen=True)
class FileLevels:
    """What a file measured, as `orvane scale --report` gives it; None where
    there is no value (too short or too quiet, or not measured)."""

    integrated_lufs: Optional[float]
    range_lu: Optional[float]
    true_peak_dbtp: Optional[float]
    sample_peak_dbfs: Optional[float]


@dataclass(frozen=True)
class NormalizeResult:
    """One input of normalize(): `action` is "scaled", "skipped" or "failed"
    (then `reason` says why); `before` the levels measured for the decision,
    `after` those of the output (when scaled)."""

    input: str
    output: str
    action: str
    percent: Optional[int]
    reason: Optional[str]
    before: Optional[FileLevels]
    after: Optional[FileLevels]


def _orvane_task(args: List[str], stdin: Optional[bytes]) -> Tuple[int, bytes, bytes]:
    """One orvane run, on whichever worker the executor chose: the program is
    the one that worker's package carries. A module-level function, so that
    process pools and clusters can send it."""
    run = subprocess.run([_orvane_path()] + args, input=stdin if stdin is not None else b"",
                         capture_output=True, check=False)
    return run.returncode, run.stdout, run.stderr


def _result_of(record: Dict[str, Any]) -> NormalizeResult:
    def levels_of(d: Optional[Dict[str, Any]]) -> Optional[FileLevels]:
        if d is None:
            return None
        return FileLevels(**{k: None if v is None else float(v) for k, v in d.items()})
    return NormalizeResult(record["input"], record["output"], record["action"], record["percent"],
                           record["reason"], levels_of(record["before"]), levels_of(record["after"]))


def _report_of(rc: int, out: bytes, err: bytes) -> NormalizeResult:
    try:
        return _result_of(json.loads(out)["files"][0])
    except (ValueError, KeyError, IndexError):
        raise LevelsError(rc, err.decode(errors="replace").strip() or "orvane scale failed") from None


def normalize(inputs: Iterable[StrPath], out_dir: Optional[StrPath] = None, *,
              in_place: bool = False, gain: Optional[Union[int, str]] = None,
              loudness: Optional[float] = None, true_peak: Optional[float] = None,
              peak: Optional[float] = None, album: bool = False,
              skip_within: Optional[float] = None,
              executor: Optional[Executor] = None) -> List[NormalizeResult]:
    """Scales many WAV files as `orvane scale -o DIR` (or `--in-place`) does,
    one result per input in their order; the outputs are byte for byte the
    command line's. Each output is `out_dir`/the input's name.

    `gain` is a percent (int) or any GAIN orvane takes ("-6dB", "0.5x");
    else `loudness` (LUFS), `true_peak` (dBTP), `peak` (dBFS), each a limit.
    `album=True` measures every file, chooses one percent for the set from
    their loudness together, and scales them all by it. `skip_within` (LU or
    dB) leaves a file whose gain would be at most that as it is (copied into
    `out_dir`). `executor` runs the work (any concurrent.futures.Executor: a
    thread or process pool, `distributed.Client(...).get_executor()`); each
    task runs the orvane its worker's package carries, on the paths as given,
    so a cluster's workers must see the same files. Album mode measures in
    parallel, decides once here, and scales in parallel.

    An existing output is replaced, as scale() replaces `dst`. A failing
    file is a result with action "failed"; a missing input raises
    FileNotFoundError and two inputs of one name (or an output that is an
    input) ValueError, before anything is written."""
    names = [os.fsdecode(os.fspath(p)) for p in inputs]
    if (out_dir is None) == (not in_place):
        raise TypeError("normalize() needs out_dir, or in_place=True")
    asked = [(flag, value, unit) for flag, value, unit in
             (("--peak", peak, "dBFS"), ("--true-peak", true_peak, "dBTP"),
              ("--loudness", loudness, "LUFS")) if value is not None]
    if (gain is None) == (not asked):
        raise TypeError("normalize() needs gain, or a level: loudness, true_peak or peak")
    options = _level_options(asked)
    if gain is not None:
        if isinstance(gain, bool):
            raise TypeError("gain must be a percent or a GAIN text, not bool")
        options.append("--gain=%s" % (gain if isinstance(gain, str) else operator.index(gain)))
    if skip_within is not None:
        options.append("--skip-within=%rdB" % float(skip_within))
    where = ["--in-place"] if in_place else ["-o", os.fsdecode(os.fspath(out_dir))]  # type: ignore[arg-type]
    for name in names:
        _input_exists(name, LevelsError)
    if not in_place:
        seen: Dict[str, str] = {}
        inputs_real = {os.path.realpath(n) for n in names}
        for name in names:
            out = os.path.join(where[1], os.path.basename(name))
            if os.path.realpath(out) in inputs_real:
                raise ValueError("the output %r is one of the inputs" % out)
            if out in seen:
                raise ValueError("%r and %r would both write %r" % (seen[out], name, out))
            seen[out] = name
    common = ["scale", "-q", "-f", "-j", "1"] + options + where
    own = executor is None
    pool = ThreadPoolExecutor(max_workers=os.cpu_count() or 1) if own else executor
    try:
        if not album:
            runs = pool.map(_orvane_task, [common + ["--report", "-", "--", n] for n in names],  # type: ignore[union-attr]
                            [None] * len(names))
            return [_report_of(*run) for run in runs]
        return _normalize_album(pool, common, names)  # type: ignore[arg-type]
    finally:
        if own:
            pool.shutdown()  # type: ignore[union-attr]


def _normalize_album(pool: Executor, common: List[str], names: Sequence[str]) -> List[NormalizeResult]:
    """Measures in parallel, decides once (here), scales in parallel; each step
    is orvane's own, passing its exact measurement records along."""
    measured = list(pool.map(_orvane_task, [common + ["--album", "--measure-only", "--", n]
                                            for n in names], [None] * len(names)))
    for rc, out, err in measured:
        if rc != 0:
            raise LevelsError(rc, err.decode(errors="replace").strip())
    records = b"".join(out for _, out, _ in measured)
    rc, out, err = _orvane_task(common + ["--album", "--decide", "--measured", "-"], records)
    said = err.decode(errors="replace").strip()
    if rc != 0:
        # No percent for the set: every file fails with that reason.
        return [NormalizeResult(n, n if "--in-place" in common else
                                os.path.join(common[common.index("-o") + 1], os.path.basename(n)),
                                "failed", None, said, None, None) for n in names]
    decision = out.decode().strip()
    runs = pool.map(_orvane_task, [common + ["--album", "--decision", decision, "--measured", "-",
                                             "--report", "-", "--", n] for n in names],
                    [record for _, record, _ in measured])
    return [_report_of(*run) for run in runs]


class Recorder:
    """Records the default audio input into a new WAV file (44,100 Hz,
    16-bit mono) from entering the block to leaving it; `seconds` is then
    the whole seconds that the file's header declares.

    A Start that fails raises RecorderError and stops nothing: the library
    leaves nothing running after its own failures, and after 5 (busy) a
    Stop would end the recording that is running, which is not ours."""

    def __init__(self, path: StrPath) -> None:
        self.path = path
        self.seconds: Optional[int] = None

    def __enter__(self) -> "Recorder":
        result = _library().OrvaneSoundRecorderStart(_utf16(self.path))
        if result == REC_ERR_FILE:
            raise _file_error(RecorderError, result, None, os.fspath(self.path))
        if result != OK:
            raise RecorderError(result)
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> bool:
        seconds = _library().OrvaneSoundRecorderStop()
        if seconds < 0:
            if exc_type is None:
                if seconds == REC_STOP_WRITE_FAILED:
                    raise _file_error(RecorderError, seconds, None, os.fspath(self.path))
                raise RecorderError(seconds)
            return False  # the block's own exception says more
        self.seconds = seconds
        return False


# Last: the module builds on what is above.
from .waveform import Peaks, peaks  # noqa: E402
