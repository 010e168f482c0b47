"""Reads the PNG files of QEMU's screendump: 8-bit RGB or RGBA, not interlaced."""
import struct
import zlib


class Image:
    def __init__(self, width, height, rows, full_width, full_height):
        self.width, self.height, self.rows = width, height, rows  # rows: bytes, 3 per pixel
        self.full_width, self.full_height = full_width, full_height  # before any cut

    def pixel(self, x, y):
        row = self.rows[y]
        return row[3 * x], row[3 * x + 1], row[3 * x + 2]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def size(path):
    """(width, height) from the header alone."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path}: not a PNG")
    return struct.unpack(">II", head[16:24])


def read(path, max_width=None, max_height=None):
    """The image, or only its top-left max_width x max_height: PNG filters reach left and up only,
    so a corner decodes without the rest, and much faster in Python."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: PNG kind {depth}/{colour}/{interlace} not read here")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    keep_width = min(width, max_width or width)
    keep_height = min(height, max_height or height)
    keep = keep_width * bpp
    rows, prev, at = [], bytearray(keep), 0
    for _ in range(keep_height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + keep])
        at += 1 + stride
        for i in range(keep):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 0xFF
        prev = line
        rows.append(bytes(line) if bpp == 3 else bytes(v for j, v in enumerate(line) if j % 4 != 3))
    return Image(keep_width, keep_height, rows, width, height)
