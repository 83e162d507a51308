/* The test signal of the project's ALSA test devices, shared by the devices and the tests. */
#ifndef ORVANE_TESTDEV_RAMP_H
#define ORVANE_TESTDEV_RAMP_H

#include <stdint.h>

/*
 * Sample number i of the ramp: a counter that skips one value every 65,536
 * samples, so that a gap of any length (a whole power-of-two ALSA buffer
 * included) shows as a wrong value rather than a plausible one.
 */
static inline int16_t orvane_ramp_sample(uint64_t i) {
  return (int16_t)(uint16_t)(i + (i >> 16));
}

#endif
