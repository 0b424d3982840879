#!/usr/bin/python3
"""Writes the FFmpeg download fixtures into the given folder (ZIP archives made with Python's zipfile).

With a second folder, also archives with symbolic links into that folder (entries of file type link, whose
data is the link's target, as Info-ZIP stores them)."""
import os
import sys
import zipfile

TOP = "ffmpeg-5.1-linux64-shared"
PROGRAM = b"#!/bin/sh\necho fixture ffmpeg \"$@\"\n"


def archive(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def main():
    out = sys.argv[1]
    lib = (f"{TOP}/lib/libavcodec.so.59", b"\x7fELF not really" * 64, 0o644)
    program = (f"{TOP}/bin/ffmpeg", PROGRAM, 0o755)
    archive(os.path.join(out, "good.zip"), [program, lib])
    archive(os.path.join(out, "nobinary.zip"), [lib])
    archive(os.path.join(out, "elsewhere.zip"), [("other/bin/ffmpeg", PROGRAM, 0o755), lib])
    archive(os.path.join(out, "traversal.zip"), [program, ("../escaped", PROGRAM, 0o755)])
    # Incompressible padding makes the download last a few seconds on the slow path.
    archive(os.path.join(out, "large.zip"), [program, lib, (f"{TOP}/lib/padding", os.urandom(256 * 1024), 0o644)])
    if len(sys.argv) > 2:
        outside = sys.argv[2].encode()
        link = 0o120777
        archive(os.path.join(out, "binlink.zip"), [(f"{TOP}/bin", outside, link), lib])
        archive(os.path.join(out, "programlink.zip"), [(f"{TOP}/bin/ffmpeg", outside + b"/ffmpeg", link), lib])
        archive(os.path.join(out, "liblink.zip"), [program, (f"{TOP}/lib/libavcodec.so.59", outside + b"/ffmpeg", link)])
    with open(os.path.join(out, "corrupt.zip"), "wb") as f:
        f.write(os.urandom(4096))


if __name__ == "__main__":
    main()
