"""What a recording of the sound output holds, second by second.

The demo audio is a voice over soft steady tones: songs sound over one of a few low tones
(175 to 440 Hz), adverts over 880 and 1318.5 Hz. A window is "advert" when both advert tones
stand out, "music" when a song tone does, "sound" when something else is audible (a loud
voice can hide the tones) and "silence" when nothing is.
"""

import math
import os
import threading
import time

import numpy

ADVERT_TONES = (880.0, 1318.5)
SONG_TONES = (174.6, 196.0, 220.0, 246.9, 261.6, 277.2, 293.7, 370.0, 392.0, 440.0)
SILENCE_DBFS = -65.0
# How far a tone's peak stands above the spectrum around it (a voice alone: below 10).
PROMINENT = 8.0


class Window:
    def __init__(self, start, level_db, kind):
        self.start = start  # seconds since the epoch
        self.level_db = level_db
        self.kind = kind

    @property
    def audible(self):
        return self.kind != "silence"

    def __repr__(self):
        return f"{self.start:.1f}:{self.kind}({self.level_db:.0f}dB)"


class Recording:
    """Raw signed 16-bit mono samples at `rate` in the file `path`, which a recorder is
    writing. When its first sample sounded is learnt from the file's growth: `watch()`
    notes the size against the clock, and a sample is never written before it sounded."""

    def __init__(self, path, rate, started=None):
        self.path = path
        self.rate = rate
        self._started = started
        self._lock = threading.Lock()

    def watch(self, stop, every=0.1):
        """Notes the file's growth until `stop` (a threading.Event) is set."""
        while not stop.wait(every):
            now = time.time()
            samples = os.path.getsize(self.path) // 2
            if samples > 0:
                with self._lock:
                    start = now - samples / self.rate
                    if self._started is None or start < self._started:
                        self._started = start

    @property
    def started(self):
        with self._lock:
            if self._started is None:
                raise RuntimeError("nothing recorded yet")
            return self._started

    def samples(self):
        data = numpy.fromfile(self.path, dtype="<i2")
        return data.astype(numpy.float64) / 32768.0

    def end(self):
        return self.started + len(self.samples()) / self.rate

    def windows(self, since=None, until=None, seconds=1.0):
        """The classified windows that lie wholly between `since` and `until`."""
        data = self.samples()
        size = int(self.rate * seconds)
        first = 0
        if since is not None:
            first = max(0, int(math.ceil((since - self.started) * self.rate)))
        last = len(data)
        if until is not None:
            last = min(last, int((until - self.started) * self.rate))
        result = []
        frequencies = numpy.fft.rfftfreq(size, 1.0 / self.rate)
        for offset in range(first, last - size + 1, size):
            chunk = data[offset:offset + size]
            rms = math.sqrt(float(numpy.mean(chunk * chunk)))
            level = 20 * math.log10(rms) if rms > 0 else -200.0
            start = self.started + offset / self.rate
            if level < SILENCE_DBFS:
                result.append(Window(start, level, "silence"))
                continue
            spectrum = numpy.abs(numpy.fft.rfft(chunk * numpy.hanning(size)))

            def prominence(tone):
                # A steady tone is a sharp peak above its neighbourhood; a voice's
                # harmonics wander and spread.
                peak = (frequencies > tone - 2.5) & (frequencies < tone + 2.5)
                near = (((frequencies > tone - 40) & (frequencies < tone - 10)) |
                        ((frequencies > tone + 10) & (frequencies < tone + 40)))
                return float(spectrum[peak].max()) / (float(numpy.median(spectrum[near])) + 1e-9)

            if min(prominence(tone) for tone in ADVERT_TONES) > PROMINENT:
                kind = "advert"
            elif max(prominence(tone) for tone in SONG_TONES) > PROMINENT:
                kind = "music"
            else:
                kind = "sound"
            result.append(Window(start, level, kind))
        return result


def runs(windows, kind):
    """(start, end) of each stretch of consecutive windows of `kind`."""
    stretches = []
    current = None
    for window in windows:
        if window.kind == kind:
            if current is None:
                current = [window.start, window.start + 1]
            else:
                current[1] = window.start + 1
        elif current is not None:
            stretches.append(tuple(current))
            current = None
    if current is not None:
        stretches.append(tuple(current))
    return stretches


def summary(windows):
    """One letter per window: m music, a advert, s other sound, . silence."""
    letters = {"music": "m", "advert": "a", "sound": "s", "silence": "."}
    return "".join(letters[w.kind] for w in windows)
