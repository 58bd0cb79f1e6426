"""Reads a WAV file with Python's own `wave` module and compares its samples
with the 32-bit float samples it was made from.

    python3 check_wav.py OURS.wav SOURCE.f32

Prints "rate channels width frames max_diff", where max_diff is the largest
distance, in units of the last bit, between a stored sample and its source
float times 32767.
"""
import array
import sys
import wave

with wave.open(sys.argv[1], "rb") as w:
    rate, channels, width, frames = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
    stored = array.array("h")
    stored.frombytes(w.readframes(frames))
if sys.byteorder != "little":
    stored.byteswap()
source = array.array("f")
with open(sys.argv[2], "rb") as f:
    source.frombytes(f.read())
if len(source) != len(stored):
    print(f"length mismatch {len(stored)} != {len(source)}")
    sys.exit(1)
diff = max((abs(s - max(-1.0, min(1.0, x)) * 32767) for s, x in zip(stored, source)), default=0.0)
print(rate, channels, width, frames, f"{diff:.3f}")
