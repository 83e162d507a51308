// Waveform-audio input on Linux, over ALSA's "default" capture PCM.
//
// The names, values and behaviour are those the recorder relies on from the
// platform it was written for:
// - the callback runs on the device's own capture thread, never the caller's;
//   WIM_DATA comes once per filled buffer, with dwBytesRecorded and WHDR_DONE;
// - waveInStop hands back the partly filled current buffer (WIM_DATA, its
//   real byte count) before it returns; empty queued buffers stay queued;
//   waveInReset also hands back every queued buffer;
// - waveInClose and waveInUnprepareHeader refuse with WAVERR_STILLPLAYING
//   while a buffer is queued; once waveInClose returns, no callback of that
//   device is running or will run;
// - a handle that names no open device gives MMSYSERR_INVALHANDLE.
// And where the platform says nothing, for a device that misbehaves:
// - frames lost to an overrun are delivered as silence of the same length
//   (GetCaptureLoss counts them); a device that keeps failing, or a suspend,
//   ends the capture: buffers stay queued and nothing more is read;
// - no call waits more than 750 ms for the capture thread; when it is stuck
//   inside the driver, waveInReset hands the queued buffers back itself and
//   waveInClose leaves the thread to free its slot once it returns, never to
//   touch a buffer again.
// Only the recorder's format is offered: PCM, mono, 16-bit, 44,100 Hz.
#pragma once

#include <cstdint>

#define WINAPI
#define CALLBACK

using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using DWORD_PTR = std::uintptr_t;
using LPSTR = char *;
using MMRESULT = UINT;

struct HWAVEIN__;
using HWAVEIN = HWAVEIN__ *;
using LPHWAVEIN = HWAVEIN *;

struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
using LPCWAVEFORMATEX = const WAVEFORMATEX *;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR *lpNext;  // the device's queue link while queued
  DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR *;

#define WAVE_MAPPER (static_cast<UINT>(-1))
#define WAVE_FORMAT_PCM 1
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_FUNCTION 0x00030000u

#define WIM_OPEN 0x3BE
#define WIM_CLOSE 0x3BF
#define WIM_DATA 0x3C0

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

// The callback form: device, message, instance given at open, two parameters.
using WAVEINPROC = void(CALLBACK *)(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx,
                           DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT WINAPI waveInClose(HWAVEIN hwi);
MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT WINAPI waveInStart(HWAVEIN hwi);
MMRESULT WINAPI waveInStop(HWAVEIN hwi);
MMRESULT WINAPI waveInReset(HWAVEIN hwi);
