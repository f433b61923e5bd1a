#!/usr/bin/env python3
"""Writes the fuzz inputs that reproduce files found to cost far more than their size, or to be
damaged in a way a loader once missed.

  amplifiers.py seeds DIR   the small ones, as kept in fuzz/seeds/ (DIR/<target>/<name>)
  amplifiers.py large DIR   the ones too big to keep (DIR/<target>/<name>), which scripts/fuzz.sh
                            runs once through their target with the fuzzing limits

Every input is the same on every run, so the seeds can be checked against what this writes.
"""
import os
import struct
import sys
import zlib


def png_chunk(kind, data, broken_crc=False):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if broken_crc:
        crc ^= 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png(width, height, rows, level=9, split_trailer=False, broken_last_idat=False,
        broken_iend=False, iend=True):
    """An 8-bit RGB PNG of the given filtered rows. split_trailer puts the stream's last four bytes
    (its checksum) in an IDAT of their own, after every row is complete."""
    stream = zlib.compress(rows, level)
    idats = [stream[:-4], stream[-4:]] if split_trailer else [stream]
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    for i, data in enumerate(idats):
        out += png_chunk(b"IDAT", data, broken_crc=broken_last_idat and i == len(idats) - 1)
    if iend:
        out += png_chunk(b"IEND", b"", broken_crc=broken_iend)
    return out


def small_rows():
    return b"".join(
        b"\x00" + bytes(v for x in range(8) for v in (x * 32, y * 32, 128)) for y in range(8))


def mesh_text_fan(corners=2896, frames=1447):
    """One polygon of `corners` corners, all at the one vertex of each of `frames` frames: the
    parsed records stay under the text form's cap while the expanded triangles do not."""
    out = "QMDA 1 0 1 0 0 0 %d " % corners
    out += "0 0 " * corners
    out += "%d " % frames
    out += "1 0 0 0 " * frames
    return out.encode()


def mesh_binary_fan(corners=2896, frames=1447):
    """The same fan in the binary form: a fan break, then `corners` vertices, in every frame."""
    count = corners + 1
    out = struct.pack("<I", 0x00C6B317) + struct.pack("<d", 1.02)
    out += struct.pack("<iii", frames, 2, count)
    out += struct.pack("<II", 0xFFFFFFFD, 0x000000)
    out += struct.pack("<ff", 0.0, 0.0) * count
    frame = struct.pack("<i", count) + struct.pack("<6f", 0, 0, 0, 1, 1, 1)
    frame += bytes((0, 0, 0, 0, 0)) + bytes((0, 0, 0, 0, 1)) * corners
    return out + frame * frames


def ini_sections(count):
    """`count` sections of one entry each, every section named apart."""
    return "".join("[%x]\nk=v\n" % i for i in range(count)).encode()


def seeds():
    rows = small_rows()
    return {
        "png/no_iend.png": png(8, 8, rows, iend=False),
        "png/broken_last_idat_crc.png": png(8, 8, rows, split_trailer=True,
                                            broken_last_idat=True),
        "png/broken_iend_crc.png": png(8, 8, rows, broken_iend=True),
        # 4096 rows of a filter byte and 4096 black RGB pixels.
        "font/square_4096.png": png(4096, 4096, (b"\x00" + bytes(3 * 4096)) * 4096),
        # The same size claimed by a header with a few bytes of rows after it.
        "font/header_4096.png": png(4096, 4096, bytes(100)),
        "mesh_text/fan_frames.txt": mesh_text_fan()[len(b"QMDA "):],
        "mesh_binary/fan_frames.txt": mesh_text_fan(),
        "ini/one_entry_sections.ini": ini_sections(INI_SECTIONS),
    }


def large():
    return {"mesh_binary/fan_frames.qmd": mesh_binary_fan()}


# Enough sections to pass the resident limit of scripts/fuzz.sh several times over.
INI_SECTIONS = 6000


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("seeds", "large"):
        sys.exit(__doc__)
    files = seeds() if sys.argv[1] == "seeds" else large()
    for name, data in files.items():
        path = os.path.join(sys.argv[2], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
