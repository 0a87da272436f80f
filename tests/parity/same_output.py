#!/usr/bin/env python3
"""Compares two folders of tavik output: text files must be equal, and .bmp files must hold the
same headers, colour table and pixels. The padding that ends each row to a multiple of 4 bytes,
and the bits past the last pixel of a row's last byte, carry no meaning and are not compared.

    same_output.py FOLDER_A FOLDER_B    exit 0 when they agree, else 1 with the differences
"""
import struct
import sys
from pathlib import Path

FILE_HEADER = 14
INFO_HEADER = 40


def pixels_only(data: bytes) -> bytes:
    """The .bmp with its rows cut to their meaningful bits."""
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, FILE_HEADER + 4)
    stride = (width * bits + 31) // 32 * 4
    used_bits = width * bits
    used_bytes = (used_bits + 7) // 8
    last_mask = (0xFF << (used_bytes * 8 - used_bits)) & 0xFF
    kept = bytearray(data[:offset])
    for row in range(abs(height)):
        start = offset + row * stride
        line = bytearray(data[start:start + used_bytes])
        if line:
            line[-1] &= last_mask
        kept += line
    return bytes(kept)


def main() -> int:
    first, second = Path(sys.argv[1]), Path(sys.argv[2])
    names = sorted({p.relative_to(first) for p in first.rglob("*") if p.is_file()} |
                   {p.relative_to(second) for p in second.rglob("*") if p.is_file()})
    differences = 0
    for name in names:
        a, b = first / name, second / name
        if not a.exists() or not b.exists():
            print(f"only in one folder: {name}")
            differences += 1
            continue
        da, db = a.read_bytes(), b.read_bytes()
        if name.suffix == ".bmp":
            da, db = pixels_only(da), pixels_only(db)
        if da != db:
            print(f"differs: {name}")
            differences += 1
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
