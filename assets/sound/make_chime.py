#!/usr/bin/env python3
"""Makes ZEBW.WAV, the chime played when a synchronization sets the clock.

Two sine tones a fifth apart (880 Hz and 1320 Hz) that start with a short
rise and die away within a fifth of a second: 16-bit mono PCM at 22050 Hz.
Written from nothing but this script, with Python's standard library; the
chime is the project's own, under its licence (GPL-3.0-or-later). Run from
anywhere; writes ../ZEBW.WAV beside the other assets. The output is
committed, so a build needs none of this.
"""
import math
import os
import struct
import wave

RATE = 22050
SECONDS = 0.21
TONES = ((880.0, 0.6), (1320.0, 0.4))  # frequency, share of the level
LEVEL = 0.27  # of full scale
RISE = 0.004  # seconds
DECAY = 0.045  # seconds for the level to fall to 1/e


def sample(n):
    t = n / RATE
    envelope = min(1.0, t / RISE) * math.exp(-t / DECAY)
    tone = sum(share * math.sin(2 * math.pi * f * t) for f, share in TONES)
    return int(round(32767 * LEVEL * envelope * tone))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ZEBW.WAV")
    frames = b"".join(struct.pack("<h", sample(n)) for n in range(int(RATE * SECONDS)))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


if __name__ == "__main__":
    main()
