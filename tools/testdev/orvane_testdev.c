/*
 * A real-time ALSA capture device for tests and the demo, where no sound card
 * exists: 44,100 frames per wall-clock second of mono S16_LE, paced by a
 * timerfd that serves as the poll descriptor. A reader that leaves the buffer
 * full gets an overrun, as from hardware.
 *
 *   pcm_type.orvanetest { lib "/abs/libasound_module_pcm_orvanetest.so" }
 *   pcm.default { type orvanetest; mode "ramp" }     # or mode "tone"
 *
 * "ramp": sample n of the stream is orvane_ramp_sample(n), where n counts
 * wall-clock frames since the first start, so frames lost to an overrun show
 * as a jump. "tone": a 440 Hz sine at half scale.
 *
 * "min_buffer_frames N" makes the device's buffer at least N frames, as a
 * card with a large buffer offers; a reader that asks for less gets N.
 *
 * "unpaced N" drops the clock: the buffer is full from the first look after
 * start on, and a read of any size gets the next frames at once. The
 * ramp starts from frame 0 at each open and ends after N frames (any 64-bit
 * count), where the device holds: no frame comes after them, so a recording
 * holds at most N frames however late it is stopped. The environment's
 * ORVANE_TESTDEV_FRAMES=N, when set, replaces the configuration's N.
 *
 * Faults, for the tests of what a misbehaving device does to a reader, are
 * taken from the environment at open, in frames of the stream:
 *   ORVANE_TESTDEV_FAIL_AFTER=N  from frame N on the device fails (-ENODEV
 *                                from the pointer; prepare and start succeed)
 *   ORVANE_TESTDEV_STALL_AFTER=N ORVANE_TESTDEV_STALL_MS=M  at frame N the
 *                                device hangs once, inside the pointer, for M ms
 *   ORVANE_TESTDEV_OPEN_MS=M     the open blocks for M ms (after reading these)
 *   ORVANE_TESTDEV_CLOSE_MS=M    the close of a device that was started blocks
 *                                for M ms, as a drain would (a reader that
 *                                opens and closes to probe is not held)
 *
 * Either way the first look at the pointer after start finds nothing yet, as
 * on a card at the instant it starts: a reader that drains stale frames right
 * after starting (Wine does) loses none of the stream however late it runs.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "ramp.h"

enum { kRate = 44100 };

typedef struct {
  snd_pcm_ioplug_t io;
  int timer_fd;
  int tone;
  int started_once;
  uint64_t unpaced_frames;       /* 0: paced; else the length of the stream */
  int looked;                    /* the pointer was read in this run */
  struct timespec first_start;   /* origin of the frame numbers */
  struct timespec start;         /* this run's start */
  uint64_t base;                 /* frame number at this run's start */
  uint64_t consumed;             /* frames handed to the reader in this run */
  snd_pcm_uframes_t wake_frames; /* the reader's avail_min: poll wakes at that pace */
  uint64_t fail_after;           /* 0: never */
  uint64_t stall_after;          /* 0: never */
  long stall_ms;
  int stalled;
  long close_ms;
} TestDev;

static void SleepMillis(long ms) {
  const struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  if (ms > 0) nanosleep(&t, NULL);
}

static uint64_t FramesBetween(const struct timespec *from, const struct timespec *to) {
  const int64_t ns =
      (int64_t)(to->tv_sec - from->tv_sec) * 1000000000 + (to->tv_nsec - from->tv_nsec);
  return ns <= 0 ? 0 : (uint64_t)ns * kRate / 1000000000u;
}

static uint64_t Produced(const TestDev *d) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return FramesBetween(&d->start, &now);
}

static void ArmTimer(TestDev *d, int on) {
  struct itimerspec t;
  memset(&t, 0, sizeof t);
  if (on && d->unpaced_frames) {
    t.it_value.tv_nsec = 1; /* expires at once and is never read: always readable */
  } else if (on) {
    /* Like a sound card's driver: poll wakes the reader once avail_min frames are in. */
    const snd_pcm_uframes_t frames = d->wake_frames ? d->wake_frames : d->io.period_size;
    uint64_t ns = (uint64_t)frames * 1000000000u / kRate;
    if (ns == 0) ns = 1000000;
    t.it_interval.tv_sec = (time_t)(ns / 1000000000u);
    t.it_interval.tv_nsec = (long)(ns % 1000000000u);
    t.it_value = t.it_interval;
  }
  timerfd_settime(d->timer_fd, 0, &t, NULL);
}

static int DevStart(snd_pcm_ioplug_t *io) {
  TestDev *d = io->private_data;
  if (d->unpaced_frames) {
    d->base += d->consumed; /* the stream goes on where the last run stopped */
  } else {
    clock_gettime(CLOCK_MONOTONIC, &d->start);
    if (!d->started_once) {
      d->first_start = d->start;
      d->started_once = 1;
    }
    d->base = FramesBetween(&d->first_start, &d->start);
  }
  d->consumed = 0;
  d->looked = 0;
  ArmTimer(d, 1);
  return 0;
}

static int DevStop(snd_pcm_ioplug_t *io) {
  ArmTimer(io->private_data, 0);
  return 0;
}

static snd_pcm_sframes_t DevPointer(snd_pcm_ioplug_t *io) {
  TestDev *d = io->private_data;
  if (io->state != SND_PCM_STATE_RUNNING) return 0;
  if (!d->looked) {
    d->looked = 1;
    return 0;
  }
  if (d->unpaced_frames) {
    /* Full, one short (a pointer a whole buffer ahead would read as no
       change), until the stream's end, where it holds: nothing more comes
       and nothing is there to poll for. */
    const uint64_t at = d->base + d->consumed;
    const uint64_t left = at < d->unpaced_frames ? d->unpaced_frames - at : 0;
    const uint64_t avail = left < io->buffer_size - 1 ? left : io->buffer_size - 1;
    if (avail == 0) ArmTimer(d, 0);
    return (snd_pcm_sframes_t)((d->consumed + avail) % io->buffer_size);
  }
  const uint64_t produced = Produced(d);
  if (d->fail_after && d->base + produced >= d->fail_after) return -ENODEV;
  if (d->stall_after && !d->stalled && d->base + produced >= d->stall_after) {
    d->stalled = 1;
    SleepMillis(d->stall_ms);
  }
  if (produced - d->consumed > io->buffer_size) return -EPIPE;
  return (snd_pcm_sframes_t)(produced % io->buffer_size);
}

static snd_pcm_sframes_t DevTransfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  TestDev *d = io->private_data;
  char *base = (char *)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
  const unsigned step = areas[0].step / 8;
  for (snd_pcm_uframes_t i = 0; i < size; ++i) {
    const uint64_t n = d->base + d->consumed + i;
    int16_t s;
    if (d->tone)
      s = (int16_t)lrint(16384.0 * sin(2.0 * 3.14159265358979323846 * 440.0 * (double)n / kRate));
    else
      s = orvane_ramp_sample(n);
    const uint16_t u = (uint16_t)s;
    base[i * step] = (char)(u & 0xFF);
    base[i * step + 1] = (char)(u >> 8);
  }
  d->consumed += size;
  return (snd_pcm_sframes_t)size;
}

static uint64_t NumberFromEnv(const char *name) {
  const char *v = getenv(name);
  return v ? strtoull(v, NULL, 10) : 0;
}

static int DevPollRevents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
                          unsigned short *revents) {
  TestDev *d = io->private_data;
  uint64_t ticks;
  (void)nfds;
  if (!d->unpaced_frames && read(d->timer_fd, &ticks, sizeof ticks) < 0 && errno != EAGAIN)
    return -errno;
  *revents = (pfd[0].revents & POLLIN) ? POLLIN : 0;
  return 0;
}

static int DevSwParams(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params) {
  TestDev *d = io->private_data;
  snd_pcm_uframes_t avail_min = 0;
  if (snd_pcm_sw_params_get_avail_min(params, &avail_min) == 0) d->wake_frames = avail_min;
  return 0;
}

static int DevClose(snd_pcm_ioplug_t *io) {
  TestDev *d = io->private_data;
  if (d->started_once) SleepMillis(d->close_ms);
  close(d->timer_fd);
  free(d);
  return 0;
}

static const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = DevStart,
    .stop = DevStop,
    .pointer = DevPointer,
    .transfer = DevTransfer,
    .close = DevClose,
    .sw_params = DevSwParams,
    .poll_revents = DevPollRevents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(orvanetest) {
  snd_config_iterator_t i, next;
  int tone = 0;
  long min_buffer_frames = 2048; /* 4096 bytes */
  long long unpaced_frames = 0;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    if (strcmp(id, "mode") == 0) {
      const char *mode;
      if (snd_config_get_string(n, &mode) < 0) return -EINVAL;
      if (strcmp(mode, "tone") == 0)
        tone = 1;
      else if (strcmp(mode, "ramp") != 0)
        return -EINVAL;
      continue;
    }
    if (strcmp(id, "min_buffer_frames") == 0) {
      if (snd_config_get_integer(n, &min_buffer_frames) < 0 || min_buffer_frames < 2048 ||
          min_buffer_frames > kRate * 4)
        return -EINVAL;
      continue;
    }
    if (strcmp(id, "unpaced") == 0) {
      /* Past 2^31 - 1 the configuration holds a 64-bit integer. */
      long long wide;
      long narrow;
      if (snd_config_get_integer64(n, &wide) == 0)
        unpaced_frames = wide;
      else if (snd_config_get_integer(n, &narrow) == 0)
        unpaced_frames = narrow;
      else
        return -EINVAL;
      if (unpaced_frames <= 0) return -EINVAL;
      continue;
    }
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  TestDev *d = calloc(1, sizeof *d);
  if (d == NULL) return -ENOMEM;
  d->tone = tone;
  d->unpaced_frames = (uint64_t)unpaced_frames;
  if (unpaced_frames > 0 && NumberFromEnv("ORVANE_TESTDEV_FRAMES") > 0)
    d->unpaced_frames = NumberFromEnv("ORVANE_TESTDEV_FRAMES");
  d->fail_after = NumberFromEnv("ORVANE_TESTDEV_FAIL_AFTER");
  d->stall_after = NumberFromEnv("ORVANE_TESTDEV_STALL_AFTER");
  d->stall_ms = (long)NumberFromEnv("ORVANE_TESTDEV_STALL_MS");
  d->close_ms = (long)NumberFromEnv("ORVANE_TESTDEV_CLOSE_MS");
  const long open_ms = (long)NumberFromEnv("ORVANE_TESTDEV_OPEN_MS");
  d->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (d->timer_fd < 0) {
    free(d);
    return -errno;
  }
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "orvane test capture device";
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->timer_fd;
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;

  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    close(d->timer_fd);
    free(d);
    return err;
  }
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  static const unsigned int rates[] = {kRate};
  if ((err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_RATE, 1, rates)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                             kRate * 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                             (unsigned)min_buffer_frames * 2, kRate * 2 * 4)) < 0) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  SleepMillis(open_ms);
  *pcmp = d->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(orvanetest)
