/*
 * TamselOrvane: volume scaling of PCM and float WAV files, and recording of
 * 16-bit PCM WAV files.
 *
 * The library exports exactly three functions with C linkage. Every path is a
 * NUL-terminated UTF-16 string of orvane_path_char code units (ORVANE_PATH
 * writes one as a literal). On Linux, where a name is bytes, the lone
 * surrogates U+DC80-U+DCFF stand for the bytes 0x80-0xFF that are not part
 * of UTF-8, as Python's os.fsdecode gives them; any other unpaired surrogate
 * makes a path unusable. ORVANE may be called from several threads at once
 * and while a recording runs; the two services share no state. Each call of
 * the three takes at most 16 KiB of the calling thread's stack.
 *
 * The three run with the calling thread's cancellation disabled: a
 * pthread_cancel that arrives during a call acts at the thread's next
 * cancellation point after the call has returned. A process forked while
 * ORVANE calls run in its other threads has every one of ORVANE's 16 places
 * free in the child (those calls go on in the parent only); the child
 * inherits their open descriptors as fork has it.
 */
#ifndef TAMSELORVANE_H
#define TAMSELORVANE_H

#include <stdint.h>

/* The version of this header and of the library it came with. */
#define TAMSELORVANE_VERSION_MAJOR 1
#define TAMSELORVANE_VERSION_MINOR 0
#define TAMSELORVANE_VERSION_PATCH 0
#define TAMSELORVANE_VERSION_TWEAK 1

#if defined(_WIN32)
#include <stddef.h> /* wchar_t, without the C library's wide functions */
/* One UTF-16 code unit of a path. */
typedef wchar_t orvane_path_char;
/* A path literal: ORVANE_PATH("take.wav"). */
#define ORVANE_PATH(literal) L##literal
#define ORVANE_CALL __stdcall
#if defined(TAMSELORVANE_BUILDING)
#define ORVANE_API
#else
#define ORVANE_API __declspec(dllimport)
#endif
#else
#if !defined(__cplusplus)
#include <uchar.h>
#endif
/* One UTF-16 code unit of a path. */
typedef char16_t orvane_path_char;
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
/* A path literal: ORVANE_PATH("take.wav"). */
#define ORVANE_PATH(literal) u##literal
#else
/* C before C11 has no UTF-16 literals. */
#define ORVANE_PATH(literal) ORVANE_PATH_needs_C11_or_Cxx11
#endif
#define ORVANE_CALL
#if defined(TAMSELORVANE_BUILDING)
#define ORVANE_API __attribute__((visibility("default")))
#else
#define ORVANE_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of ORVANE. */
#define ORVANE_OK 999            /* output written, both files closed */
#define ORVANE_ERR_OPEN_INPUT 1  /* input could not be opened (or was null) */
#define ORVANE_ERR_OPEN_OUTPUT 2 /* output could not be created (or was null) */
#define ORVANE_ERR_IO 3          /* read or write failed; an output file is as it was */
#define ORVANE_ERR_FORMAT 4      /* audio that cannot be scaled as it is; nothing written */

/*
 * Copies the WAV file at `input` to `output` with every sample multiplied by
 * volume / 100 (the factor (float)volume * 0.01f). A RIFF/WAVE (or RF64)
 * input keeps its exact size and every byte outside the whole samples of its
 * data chunk: 8/16/24/32-bit PCM is truncated toward zero and saturated
 * (32-bit in double precision), 32/64-bit float is the plain product. Other
 * formats, two fmt or two data chunks, and other audio containers (RIFX,
 * Wave64, AIFF, CAF, FLAC, Ogg, MP3) give ORVANE_ERR_FORMAT. An input in no
 * container at all keeps its first 44 bytes and has every later 16-bit word
 * scaled, an odd last byte dropped. The output replaces an existing file only once it is completely
 * written; input and output may name the same file. Calls from several
 * threads at once are safe; up to 16 run at once, and a further caller waits
 * until one of them returns. A call in place (its output is its input, by
 * any of the file's names) holds the file's lock from before its first read
 * to its end (flock on Linux, a named mutex for the file on Windows), so
 * that such calls on one file, in any threads or processes, take turns and
 * each reads the whole result of the one before.
 *
 * The output's name is resolved by the system as it opens it, links
 * included; a link to nothing gives ORVANE_ERR_OPEN_OUTPUT. When an existing
 * file is replaced, a crash or power loss at any point leaves the old or the
 * new content: the new content reaches the disk before it takes the name,
 * the directory after. A file that must keep its identity (other names, an
 * owner the caller cannot give) is instead written in place, under an
 * exclusive advisory lock (flock on Linux, LockFileEx on Windows) that
 * serialises concurrent calls; readers that take no lock can see it part
 * written. Devices, FIFOs and names of open descriptors (/dev/stdout,
 * /dev/fd/N, however spelled) are written directly, and one that leads back
 * into the input gives ORVANE_ERR_OPEN_OUTPUT before anything is read.
 *
 * After a result of 1, 2 or 3 the calling thread's errno (on Windows errno
 * and GetLastError()) holds the error of the call that failed, for messages
 * such as strerror's (EMFILE or ENFILE, for one, when descriptors ran
 * out); refusals of the library's own set EILSEQ (a path with no form on
 * this system), ENAMETOOLONG (a path or name longer than the system takes:
 * PATH_MAX bytes on Linux, MAX_PATH on Windows), EISDIR, EINVAL (the output
 * is written straight into the input) or EBUSY (the file of a call in place
 * was replaced again and again while the call waited for its lock). After 3
 * from the final sync of a replaced file's directory the new content is in
 * place. A new output is not synced (as cp does not sync).
 */
ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input, const orvane_path_char *output,
                                      int32_t volume);

/* Results of OrvaneSoundRecorderStart. */
#define ORVANE_REC_OK 999            /* capture running, file open */
#define ORVANE_REC_ERR_DEVICE_OPEN 1 /* no capture device could be opened within 2 s */
#define ORVANE_REC_ERR_QUEUE 2       /* the device did not take the capture buffers */
#define ORVANE_REC_ERR_START 3       /* capture could not be started */
#define ORVANE_REC_ERR_FILE 4        /* the file could not be created or written; nothing opened */
#define ORVANE_REC_ERR_BUSY 5        /* a recording is already running; nothing changed */

/* Negative results of OrvaneSoundRecorderStop; the recording is over after each. */
/* Audio, header or close failed: the header declares what reached the file.
 * Also when a file write still blocked 500 ms into Stop: the library then
 * finishes the file itself once the write returns, and a Start gives 5 until
 * it has. */
#define ORVANE_REC_STOP_WRITE_FAILED (-1)
/* The device failed or dropped audio, or the file's writes fell more than
 * 4 s behind: the file holds what was captured, lost time as silence of its
 * length, and ends where a failed device stopped. */
#define ORVANE_REC_STOP_DEVICE_LOST (-2)
/* The device did not stop within 750 ms (a driver stuck in a call): the
 * file is finished with what it delivered before, and the device is left to
 * close on a thread of the library's once its driver returns. */
#define ORVANE_REC_STOP_DEVICE_TIMEOUT (-3)

/*
 * Starts capturing the default audio input into the WAV file at `path`:
 * 44,100 Hz, 16 bits, mono, appended in one-second blocks. Once a block is
 * flushed to the storage device the header is rewritten to declare it, so
 * that the file is valid however the process or the power ends; the writes
 * run behind the capture by up to 4 s without losing audio. A Start that
 * waits in the open of a FIFO for its reader holds no lock.
 * The file is created or replaced only once the device runs: when Start
 * fails, `path` is as it was. Start and Stop may be called from any threads;
 * of Starts made at once, one wins and the others get ORVANE_REC_ERR_BUSY.
 * A device that takes longer than 2 s to open gives ORVANE_REC_ERR_DEVICE_OPEN
 * with nothing running; its driver is left to finish the open on a thread of
 * the library's, which closes the device then. Loads the system's audio
 * library (ALSA on Linux) at the first Start; hosts that only scale never do.
 * Stop every recording before unloading the library; it may be unloaded as
 * soon as Stop returns, with no time to wait: a thread of the library's that
 * still ends (the flush after Stop) keeps the module loaded until it has
 * (Windows: a reference it drops as it exits), and on Linux the module is
 * never unmapped once loaded (dlclose leaves it in place; a later dlopen
 * finds it as it was).
 * A recording longer than one file's header can declare (48,695 s, 13 h 31
 * min 35 s) goes on in NAME-2.wav, NAME-3.wav, ... beside NAME.wav (NAME-2
 * after a name without ".wav"): each part but the last declares exactly
 * those 48,695 s, the last what it holds, and no sample is lost or repeated
 * between them. An existing file of a part's name is replaced, as Start
 * replaces `path`. A pipe or FIFO is one stream instead, with a header that
 * declares 2 GiB of audio (it cannot be rewritten); read it to its end.
 * A Start that fails, whatever its result, leaves nothing running and
 * nothing to stop: call Stop only after a Start that returned ORVANE_REC_OK.
 * After ORVANE_REC_ERR_BUSY a Stop would end the recording that is running,
 * the one another Start began.
 */
ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path);

/*
 * Stops capture, writes the final header and closes the file, within 5 s
 * whatever the device or the disk does. The file holds everything captured
 * up to the call. Stop never waits for a flush to the storage device: the
 * last blocks are declared before they are flushed, and a thread of the
 * library's flushes them right after. A file write that blocks is given
 * 500 ms (then ORVANE_REC_STOP_WRITE_FAILED); a device whose stop or close
 * blocks is given 750 ms for each, then left to close on a thread of the
 * library's. A Stop made while a Start
 * is opening the device waits at most for that Start's 2 s. Returns the whole seconds of audio that
 * the headers declare over all parts (of a stream: that were written), 0 when
 * nothing was recording, or one of the negative results above.
 * Stop ends the recording that is running, whoever started it: after a
 * Start of yours returned ORVANE_REC_ERR_BUSY, a Stop ends the OTHER
 * recording and returns that recording's result.
 */
ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void);

/* The exports' types, for hosts that look them up at run time
 * (dlsym, GetProcAddress). */
typedef int32_t(ORVANE_CALL *orvane_scale_fn)(const orvane_path_char *input,
                                              const orvane_path_char *output, int32_t volume);
typedef int32_t(ORVANE_CALL *orvane_recorder_start_fn)(const orvane_path_char *path);
typedef int32_t(ORVANE_CALL *orvane_recorder_stop_fn)(void);

/*
 * A short English text for a result of ORVANE, for messages and logs.
 * Header-only: the module exports nothing for it.
 */
static inline const char *orvane_result_text(int32_t result) {
  switch (result) {
    case ORVANE_OK:
      return "output written";
    case ORVANE_ERR_OPEN_INPUT:
      return "the input cannot be opened";
    case ORVANE_ERR_OPEN_OUTPUT:
      return "the output cannot be created";
    case ORVANE_ERR_IO:
      return "a read or write failed; an output file is as it was";
    case ORVANE_ERR_FORMAT:
      return "the input's audio format cannot be scaled; nothing written";
    default:
      return "unknown result";
  }
}

/* The same for OrvaneSoundRecorderStart, and for Stop's failures. */
static inline const char *orvane_recorder_result_text(int32_t result) {
  switch (result) {
    case ORVANE_REC_OK:
      return "recording";
    case ORVANE_REC_ERR_DEVICE_OPEN:
      return "no capture device could be opened";
    case ORVANE_REC_ERR_QUEUE:
      return "the device did not take the capture buffers";
    case ORVANE_REC_ERR_START:
      return "capture could not be started";
    case ORVANE_REC_ERR_FILE:
      return "the file could not be created or written; nothing opened";
    case ORVANE_REC_ERR_BUSY:
      return "a recording is already running; nothing changed";
    case ORVANE_REC_STOP_WRITE_FAILED:
      return "audio, header or close failed; the header declares only the audio that reached "
             "the file";
    case ORVANE_REC_STOP_DEVICE_LOST:
      return "the device failed or dropped audio; the file holds what was captured";
    case ORVANE_REC_STOP_DEVICE_TIMEOUT:
      return "the device did not stop within 750 ms; the file holds what it delivered before";
    default:
      return "unknown result";
  }
}

#ifdef __cplusplus
}
#endif

#endif /* TAMSELORVANE_H */
