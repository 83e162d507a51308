// The waveform-audio input interface that the recorder is written against.
// On Windows it is the platform's own; elsewhere our ALSA layer provides the
// same names and contract.
#pragma once

#ifdef _WIN32
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>
#else
#include "platform/alsa/wavein_alsa.h"
#endif
