/*
 * TamselOrvane: volume scaling and recording of 16-bit PCM WAV files.
 *
 * The library exports exactly three functions with C linkage. Every path is a
 * NUL-terminated UTF-16 string of orvane_path_char code units. Calls are not
 * reentrant: make one call into the library at a time. ORVANE may be called
 * while a recording runs; the two services share no state.
 */
#ifndef TAMSELORVANE_H
#define TAMSELORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
/* One UTF-16 code unit of a path. */
typedef wchar_t orvane_path_char;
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
#define ORVANE_OK 999             /* output written, both files closed */
#define ORVANE_ERR_OPEN_INPUT 1   /* input could not be opened (or was null) */
#define ORVANE_ERR_OPEN_OUTPUT 2  /* output could not be created (or was null) */
#define ORVANE_ERR_IO 3           /* read or write failed; output left as it was */

/*
 * Copies the WAV file at `input` to `output`, multiplying every 16-bit sample
 * after the 44-byte header by volume / 100 (single precision, truncated toward
 * zero, saturated to the 16-bit range). The header is copied unchanged.
 * The output replaces an existing file only once it is completely written;
 * input and output may name the same file.
 */
ORVANE_API int32_t ORVANE_CALL ORVANE(const orvane_path_char *input,
                                      const orvane_path_char *output,
                                      int32_t volume);

/* Results of OrvaneSoundRecorderStart. */
#define ORVANE_REC_OK 999              /* capture running, file open */
#define ORVANE_REC_ERR_DEVICE_OPEN 1   /* no capture device could be opened */
#define ORVANE_REC_ERR_QUEUE 2         /* the capture buffer could not be queued */
#define ORVANE_REC_ERR_START 3         /* capture could not be started */
#define ORVANE_REC_ERR_FILE 4          /* the file could not be created; nothing opened */
#define ORVANE_REC_ERR_BUSY 5          /* a recording is already running; nothing changed */

/* Returned by OrvaneSoundRecorderStop when audio, header or close failed. */
#define ORVANE_REC_STOP_WRITE_FAILED (-1)

/*
 * Creates the WAV file at `path` and starts capturing the default audio input
 * into it: 44,100 Hz, 16 bits, mono, appended in one-second blocks.
 * Call OrvaneSoundRecorderStop once after every Start, whatever it returned.
 */
ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStart(const orvane_path_char *path);

/*
 * Stops capture, writes the final header and closes the file. Returns the
 * whole seconds of audio that the header declares, 0 when nothing was
 * recording, or ORVANE_REC_STOP_WRITE_FAILED.
 */
ORVANE_API int32_t ORVANE_CALL OrvaneSoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELORVANE_H */
