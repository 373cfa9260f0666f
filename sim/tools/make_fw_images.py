#!/usr/bin/env python3
"""Writes the ESP-IDF application images that the simulated prop's image check is tested with.

One image per outcome of the check (a valid image with and without an application description,
and one for every refusal), plus expected.txt: one line per image, its file name, a tab and the
outcome ("version <text>", "no version" or "error <text>").

    make_fw_images.py <folder>           write the images into <folder>
    make_fw_images.py --check <folder>   fail unless <folder> holds exactly what would be written
"""
import hashlib
import struct
import sys
from pathlib import Path

CHIP_ESP32S3 = 9


def app_desc(version: bytes) -> bytes:
    desc = bytearray(256)
    struct.pack_into("<I", desc, 0, 0xABCD5432)
    desc[16:16 + len(version)] = version
    desc[48:48 + 9] = b"lumaforge"
    return bytes(desc)


def image(segments, chip=CHIP_ESP32S3, hash_appended=True, count=None, magic=0xE9):
    header = bytearray(24)
    header[0] = magic
    header[1] = len(segments) if count is None else count
    header[2] = 2  # SPI mode DIO
    header[3] = 0x20
    struct.pack_into("<I", header, 4, 0x40375000)  # entry point
    struct.pack_into("<H", header, 12, chip)
    header[23] = 1 if hash_appended else 0
    body = bytearray(header)
    checksum = 0xEF
    load = 0x3C000020
    for data in segments:
        body += struct.pack("<II", load, len(data)) + data
        load += len(data)
        for b in data:
            checksum ^= b
    pad = 16 - len(body) % 16  # checksum in the last byte of the next 16-byte block
    body += bytes(pad - 1) + bytes([checksum])
    if hash_appended:
        body += hashlib.sha256(body).digest()
    return bytes(body)


def payload(n, seed):
    return bytes((i * 131 + seed * 17) & 0xFF for i in range(n))


def images():
    valid = image([app_desc(b"3.2.1-sim") + payload(100, 1), payload(333, 2)])
    out = {}
    out["valid.bin"] = (valid, "version 3.2.1-sim")
    out["valid_no_hash.bin"] = (image([app_desc(b"3.3.0") + payload(40, 3)], hash_appended=False), "version 3.3.0")
    out["valid_no_description.bin"] = (image([payload(300, 4), payload(12, 5)]), "no version")
    out["valid_long_version.bin"] = (image([app_desc(b"V" * 32)]), "version " + "V" * 32)
    out["valid_bad_utf8_version.bin"] = (image([app_desc(b"3.2\xff")]), "version 3.2\ufffd")
    out["too_short.bin"] = (valid[:23], "error image too short")
    out["bad_magic.bin"] = (image([payload(64, 6)], magic=0xE8), "error bad image magic")
    out["no_segments.bin"] = (image([payload(64, 6)], count=0), "error bad segment count")
    out["seventeen_segments.bin"] = (image([payload(4, i) for i in range(17)]), "error bad segment count")
    out["truncated_segment_header.bin"] = (image([payload(64, 7)], count=2)[:24 + 8 + 64 + 4],
                                           "error truncated segment header")
    seg = bytearray(image([payload(64, 8)]))
    struct.pack_into("<I", seg, 28, 10_000)
    out["segment_exceeds.bin"] = (bytes(seg), "error segment exceeds the image")
    no_sum = image([payload(64, 9)], hash_appended=False)
    out["missing_checksum.bin"] = (no_sum[:-1], "error missing checksum")
    flipped = bytearray(valid)
    flipped[24 + 8 + 300] ^= 0x01
    out["checksum_mismatch.bin"] = (bytes(flipped), "error image checksum mismatch")
    out["missing_sha256.bin"] = (valid[:-1], "error missing appended SHA-256")
    bad_sha = bytearray(valid)
    bad_sha[-1] ^= 0x80
    out["sha256_mismatch.bin"] = (bytes(bad_sha), "error image SHA-256 mismatch")
    out["other_chip.bin"] = (image([app_desc(b"3.2.1") + payload(20, 10)], chip=2), "error image built for another chip")
    return out


def render():
    files = {}
    lines = []
    for name, (data, outcome) in sorted(images().items()):
        files[name] = data
        lines.append(f"{name}\t{outcome}\n")
    files["expected.txt"] = "".join(lines).encode("utf-8")
    return files


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if len(argv) != 2 and not check:
        print(__doc__, file=sys.stderr)
        return 2
    folder = Path(argv[-1])
    files = render()
    if check:
        present = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
        stale = [n for n, d in files.items() if not (folder / n).is_file() or (folder / n).read_bytes() != d]
        extra = sorted(present - set(files))
        if stale or extra:
            print(f"{folder} is out of date (changed: {stale}, extra: {extra}); run {argv[0]} {folder}", file=sys.stderr)
            return 1
        return 0
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
