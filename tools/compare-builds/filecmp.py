"""Compares two output files that differ in bytes (Debian's python3, standard library only).

    filecmp.py A B

Exit 0 when they are the same all but for what legitimately changes between
runs, printing how they were found so; exit 1 with the reason otherwise.

- NetCDF (classic, 64-bit offset, CDF-5, NetCDF-4/HDF5): the same bytes once
  every history time stamp ("Tue Mar 04 10:20:30 2025: ") is masked, the stamps
  at the same offsets in both; failing that (HDF5 checksums cover the stamp),
  the same `ncdump -s -p 9,17` text (every value to the last bit, the storage
  attributes included) with the stamps masked.
- PNG: the same size, colour type and bit depth, and the same pixels.
"""
import re
import subprocess
import sys
import zlib

STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ")
NETCDF = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")
PNG = b"\x89PNG\r\n\x1a\n"


def masked(data):
    spans = [m.span() for m in STAMP.finditer(data)]
    out = bytearray(data)
    for a, b in spans:
        out[a:b] = b"#" * (b - a)
    return spans, bytes(out)


def netcdf_same(a, b, da, db):
    sa, ma = masked(da)
    sb, mb = masked(db)
    if sa == sb and ma == mb:
        return True, "NetCDF, the same bytes but for %d history time stamp(s)" % len(sa)
    dumps = []
    for f in (a, b):
        r = subprocess.run(["ncdump", "-s", "-p", "9,17", f], capture_output=True)
        if r.returncode != 0:
            return False, "NetCDF: ncdump failed on %s: %s" % (f, r.stderr.decode(errors="replace").strip())
        dumps.append(masked(r.stdout)[1])
    if dumps[0] == dumps[1]:
        return True, "NetCDF, the same ncdump -s text but for the history time stamps"
    la, lb = dumps[0].split(b"\n"), dumps[1].split(b"\n")
    for i, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return False, "NetCDF contents differ (ncdump line %d: %r / %r)" % (i + 1, x[:120], y[:120])
    return False, "NetCDF contents differ (ncdump: %d / %d lines)" % (len(la), len(lb))


def png_pixels(data):
    """(width, height, colour type, depth, palette, rows of unfiltered bytes)."""
    if not data.startswith(PNG):
        raise ValueError("not a PNG")
    pos, idat, ihdr, plte, trns = 8, [], None, b"", b""
    while pos + 8 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            ihdr = body
        elif kind == b"PLTE":
            plte = body
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if ihdr is None:
        raise ValueError("no IHDR")
    w, h = int.from_bytes(ihdr[0:4], "big"), int.from_bytes(ihdr[4:8], "big")
    depth, ctype, interlace = ihdr[8], ihdr[9], ihdr[12]
    if interlace:
        raise ValueError("interlaced PNG")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, channels * depth // 8)
    stride = (w * channels * depth + 7) // 8
    raw = zlib.decompress(b"".join(idat))
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            ul = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + left) & 255
            elif f == 2:
                line[i] = (line[i] + up) & 255
            elif f == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif f == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pr = left if pa <= pb and pa <= pc else up if pb <= pc else ul
                line[i] = (line[i] + pr) & 255
            elif f != 0:
                raise ValueError("bad filter %d" % f)
        rows.append(bytes(line))
        prev = line
    if ctype == 3:  # palette: the colours themselves
        rows = [palette_rgba(r, w, depth, plte, trns) for r in rows]
        ctype, depth = 6, 8
    return w, h, ctype, depth, rows


def palette_rgba(row, w, depth, plte, trns):
    out = bytearray()
    per = 8 // depth
    for x in range(w):
        byte = row[x // per]
        k = (byte >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
        out += plte[3 * k:3 * k + 3] + bytes([trns[k] if k < len(trns) else 255])
    return bytes(out)


def png_same(da, db):
    try:
        pa, pb = png_pixels(da), png_pixels(db)
    except (ValueError, KeyError, zlib.error, IndexError) as e:
        return False, "PNG: cannot decode (%s)" % e
    if pa[:4] != pb[:4]:
        return False, "PNG: %dx%d type %d depth %d against %dx%d type %d depth %d" % (pa[:4] + pb[:4])
    step = {0: 1, 2: 3, 4: 2, 6: 4}[pa[2]] * max(1, pa[3] // 8)
    bad = 0
    for ra, rb in zip(pa[4], pb[4]):
        if ra != rb:
            bad += sum(1 for i in range(0, len(ra), step) if ra[i:i + step] != rb[i:i + step])
    if bad:
        return False, "PNG: %d of %d pixels differ" % (bad, pa[0] * pa[1])
    return True, "PNG, other bytes but the same %dx%d pixels" % (pa[0], pa[1])


def main():
    a, b = sys.argv[1], sys.argv[2]
    with open(a, "rb") as f:
        da = f.read()
    with open(b, "rb") as f:
        db = f.read()
    if da == db:
        same, how = True, "the same bytes"
    elif da.startswith(NETCDF) and db.startswith(NETCDF):
        same, how = netcdf_same(a, b, da, db)
    elif da.startswith(PNG) and db.startswith(PNG):
        same, how = png_same(da, db)
    else:
        n = next((i for i, (x, y) in enumerate(zip(da, db)) if x != y), min(len(da), len(db)))
        same, how = False, "bytes differ from offset %d (sizes %d and %d)" % (n, len(da), len(db))
    print(how)
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
