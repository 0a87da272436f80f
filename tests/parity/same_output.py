#!/usr/bin/env python3
"""Compares two folders of tavik output file by file, byte for byte: text files and .bmp files
alike, the row padding and the bits behind each row's last pixel included, which the plug-in
sets to zero on both builds.

    same_output.py FOLDER_A FOLDER_B    exit 0 when they agree, else 1 with the differences
"""
import sys
from pathlib import Path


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
        if a.read_bytes() != b.read_bytes():
            print(f"differs: {name}")
            differences += 1
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
