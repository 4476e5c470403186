#!/usr/bin/env python3
"""Makes the completion chime (finish.wav) and the program icon (tessalune.ico).

Deterministic: the same script always writes the same bytes. Run from anywhere:
    python3 res/make_resources.py [OUTPUT_FOLDER]
The outputs are committed; the build embeds finish.wav and never runs this script.
"""
import math
import struct
import sys
from pathlib import Path

RATE = 19886          # samples per second, 8-bit unsigned mono
SAMPLE_COUNT = 68020  # about 3.4 seconds

# A rising arpeggio of bell tones (E5, G#5, B5, E6): (start in seconds, frequency in Hz, level).
NOTES = [
    (0.00, 659.26, 0.55),
    (0.16, 830.61, 0.50),
    (0.32, 987.77, 0.48),
    (0.48, 1318.51, 0.60),
]
# Bell partials: (frequency ratio, relative level, decay per second).
PARTIALS = [(1.0, 1.0, 1.6), (2.0, 0.35, 2.8), (3.01, 0.12, 4.5), (4.17, 0.05, 6.0)]


def chime_samples():
    values = []
    for n in range(SAMPLE_COUNT):
        t = n / RATE
        v = 0.0
        for start, freq, level in NOTES:
            dt = t - start
            if dt < 0:
                continue
            attack = min(1.0, dt / 0.006)  # 6 ms rise: no click
            for ratio, part_level, decay in PARTIALS:
                v += level * part_level * attack * math.exp(-decay * dt) * \
                    math.sin(2 * math.pi * freq * ratio * dt)
        # The last quarter second fades to silence, so the sound ends on 128.
        remaining = (SAMPLE_COUNT - 1 - n) / RATE
        if remaining < 0.25:
            v *= remaining / 0.25
        values.append(v)
    peak = max(abs(v) for v in values)
    scale = 0.85 * 127 / peak
    return bytes(max(0, min(255, 128 + int(round(v * scale)))) for v in values)


def wave_file(samples):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + \
        b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


SIZE = 48


def icon_pixel(x, y):
    """An optical disc seen from above, with a sheen: (b, g, r, a) in 0..255 for pixel x, y
    (y counted from the top), supersampled 4 by 4 for soft edges."""
    acc = [0.0, 0.0, 0.0, 0.0]
    steps = 4
    for sy in range(steps):
        for sx in range(steps):
            px = x + (sx + 0.5) / steps - SIZE / 2
            py = y + (sy + 0.5) / steps - SIZE / 2
            r = math.hypot(px, py)
            if r > 22.5 or r < 4.5:
                continue
            angle = math.atan2(py, px)
            if r < 8.0:   # the clear hub ring
                rgb = (200, 205, 215)
            else:
                # Iridescent bands turning round the disc, on a deep blue-violet base.
                sheen = 0.5 + 0.5 * math.cos(2 * angle - 0.8)
                hue = (angle / (2 * math.pi) + r / 60.0) % 1.0
                base = (40 + 120 * hue, 60 + 80 * (1 - hue), 150 + 90 * sheen)
                rgb = tuple(min(255.0, c + 90 * sheen ** 6) for c in base)
                if r > 21.0:  # a darker rim
                    rgb = tuple(c * 0.6 for c in rgb)
            acc[0] += rgb[2]
            acc[1] += rgb[1]
            acc[2] += rgb[0]
            acc[3] += 255
    count = steps * steps
    a = acc[3] / count
    if a == 0:
        return (0, 0, 0, 0)
    # Colour averaged over the covered samples only; alpha is the coverage.
    covered = acc[3] / 255
    return tuple(int(round(c / covered)) for c in acc[:3]) + (int(round(a)),)


def icon_file():
    pixels = [[icon_pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    xor = bytearray()
    for y in reversed(range(SIZE)):  # bitmaps run from the bottom row up
        for x in range(SIZE):
            xor += bytes(pixels[y][x])
    mask_row_bytes = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = bytearray(mask_row_bytes)
        for x in range(SIZE):
            if pixels[y][x][3] == 0:  # 1 = transparent where the colour data is not drawn
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    image = header + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    out.mkdir(parents=True, exist_ok=True)
    wave = wave_file(chime_samples())
    assert len(wave) == 68064
    icon = icon_file()
    assert len(icon) == 22 + 9640
    (out / "finish.wav").write_bytes(wave)
    (out / "tessalune.ico").write_bytes(icon)


if __name__ == "__main__":
    main()
