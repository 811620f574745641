#!/usr/bin/python3
"""zolka-nc beside CDO on the NetCDF sample files of libncarg-data and on copies
of some of them made with CDO and NCO (run.sh installs what this needs).

    samples.py ZOLKA_NC WORKDIR

For every file, every group of fields on one horizontal grid, every method
(bil, con, bic) and the targets r360x181 and n48:

- zolka-nc regrids the file in double precision (-b F64), and once more at its
  default precision; a refusal is recorded with its message.
- CDO gets the input coordinates zolka-nc takes: zolka-nc regrids the file onto
  its own grid first (-d FILE), and the coordinates and bounds of that output
  (what zolka-nc made of the file: decimal values of float axes, its Gaussian
  latitudes, cell edges from the file's bounds, from half spacings or from the
  Gaussian weights) are written into CDO's copy of the input with setgrid. A
  last column repeating the first 360 degrees on is left out of CDO's copy (the
  kernels take it as the cyclic column; CDO would count it twice). Values
  outside valid_range / valid_min / valid_max are made missing for CDO too
  (setvrange), as zolka-nc counts them missing.
- CDO regrids (cdo -b F64 remapbil|remapcon|remapbic) onto zolka-nc's output
  as its target grid, so both use the same target points and cell bounds.
- The values are compared on the same cells, in double precision:
  rel = |ours - CDO| / S, with S the largest |value| of CDO's result over the
  compared cells of the same 2-D field (time step, level); this keeps the
  measure meaningful where a field crosses zero (winds, anomalies). Tolerances:
  bilinear 1e-12, area weighting 1e-10. Bilinear rows are compared within the
  input's latitudes (poleward of them zolka-nc fits pole rows, CDO does not;
  reported only), area weighting within the input's cell bounds. The same
  points must be missing, with one excuse for bilinear: CDO counts a missing
  corner of zero weight, so at a target point on an input grid line beside a
  missing input point CDO may be missing where zolka-nc is not.
  Bicubic is reported for information only: zolka-nc's is a 4 x 4 Lagrange
  cubic, CDO's remapbic a gradient-based one; they are different methods.
- xarray (mask_and_scale on) and netCDF4-python (auto mask, which applies
  valid_range) open each zolka-nc output: no value written as a valid number
  (not NaN, not _FillValue / missing_value) may read as missing.

Writes WORKDIR/RESULTS.md (tables) and WORKDIR/details.txt, prints a summary.
Exit status 0 when every comparison and every xarray check passed.
"""
import concurrent.futures as cf
import datetime
import os
import re
import shutil
import subprocess
import sys
import time

import netCDF4
import numpy as np
import xarray as xr

TARGETS = ["r360x181", "n48"]
METHODS = ["bil", "con", "bic"]
TOLERANCE = {"bil": 1e-12, "con": 1e-10}
SAMPLE_DIR = "/usr/share/ncarg/data"

# Copies made with CDO and NCO of a few sample files, each kind of grid once:
# regular with poles, regular from 30E with a repeated column and valid_range,
# Gaussian from -180, Gaussian with bounds.
DERIVED_FROM = ["cdf/hgt.nc", "cdf/sst30e_netcdf.nc", "cdf/uv300.nc", "nug/tas_rectilinear_grid_2D.nc"]
# sst30e's lat(latitude) and lon(longitude) are no coordinate variables: CDO
# sees a generic grid and ncpdq packs them. The copies are made from a copy
# with the dimensions renamed after them (ncrename), the unpacked-axes case
# kept once as the file is.
RENAME_FIRST = {"cdf/sst30e_netcdf.nc": ["-d", "latitude,lat", "-d", "longitude,lon"]}
DERIVATIONS = [
    ("nc4", "cdo -f nc4 copy", lambda i, o: ["cdo", "-s", "-f", "nc4", "copy", i, o]),
    ("f64", "cdo -b F64 copy", lambda i, o: ["cdo", "-s", "-b", "F64", "copy", i, o]),
    ("zip", "ncks -7 -L 1", lambda i, o: ["ncks", "-O", "-7", "-L", "1", i, o]),
    ("packed", "ncpdq -P all_new (short)", lambda i, o: ["ncpdq", "-O", "-P", "all_new", i, o]),
    ("invlat", "cdo invertlat", lambda i, o: ["cdo", "-s", "invertlat", i, o]),
    ("lon180", "cdo sellonlatbox,-180,180,-90,90", lambda i, o: ["cdo", "-s", "sellonlatbox,-180,180,-90,90", i, o]),
    ("n32", "cdo remapbil,n32", lambda i, o: ["cdo", "-s", "remapbil,n32", i, o]),
]
REGULAR_ONLY = {"n32"}


def run(cmd, timeout=600):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1000, "", "timed out after %d s: %s" % (timeout, " ".join(cmd))
    return p.returncode, p.stdout, p.stderr


def refusal(rc, err):
    """zolka-nc's message; a crash (a signal, a sanitizer's status) or a time-out is marked as such."""
    if rc < 0 or rc >= 128:
        return "CRASH (status %d): %s" % (rc, one_line(err))
    return one_line(err)


def one_line(text):
    lines = [l.strip() for l in text.strip().splitlines() if l.strip()]
    return " / ".join(lines)[:300]


def md(text):
    return text.replace("|", "\\|")


# ---- Reading -------------------------------------------------------------------


def raw(var):
    var.set_auto_maskandscale(False)
    return np.asarray(var[:])


def missing_mask(var, values):
    m = np.isnan(values) if values.dtype.kind == "f" else np.zeros(values.shape, bool)
    for a in ("_FillValue", "missing_value"):
        if a in var.ncattrs():
            for x in np.atleast_1d(var.getncattr(a)):
                m |= values == x
    return m


def coord_of(ds, dim):
    if dim in ds.variables:
        return np.asarray(raw(ds.variables[dim]), dtype=np.float64)
    return None


def horizontal_vars(ds, lat_dim, lon_dim):
    return [n for n, v in ds.variables.items() if len(v.dimensions) >= 2 and v.dimensions[-2:] == (lat_dim, lon_dim)
            and n not in (lat_dim, lon_dim)]


def find_axes(ds):
    """The latitude and longitude dimensions of a zolka-nc or CDO output."""
    lat = lon = None
    for n, v in ds.variables.items():
        if len(v.dimensions) != 1 or v.dimensions[0] != n:
            continue
        u = getattr(v, "units", "") if "units" in v.ncattrs() else ""
        sn = getattr(v, "standard_name", "") if "standard_name" in v.ncattrs() else ""
        if sn == "latitude" or str(u).startswith("degrees_north"):
            lat = n
        elif sn == "longitude" or str(u).startswith("degrees_east"):
            lon = n
    return lat, lon


# ---- The input grid as zolka-nc takes it -----------------------------------------


class InputGrid:
    pass


def input_grid(znc, path, work, tag, vars_):
    """zolka-nc regrids the file onto its own grid; that output holds the
    coordinates and bounds zolka-nc uses for the input."""
    out = os.path.join(work, tag + ".self.nc")
    cmd = [znc, "-P", "1", "-a", "bil", "-b", "F64", "-d", path] + (["--var", ",".join(vars_)] if vars_ else []) + [path, out]
    rc, _, err = run(cmd)
    if rc != 0:
        # The refusal of a plain run; one that is taken there but not onto its own grid is a fault.
        rc2, _, err2 = run([znc, "-P", "1", "-a", "bil", "-b", "F64", "-g", "r360x181"] +
                           (["--var", ",".join(vars_)] if vars_ else []) + [path, out + ".r360x181.nc"])
        if rc2 == 0:
            return None, "FAULT: taken onto r360x181 but not onto its own grid (-d FILE): " + refusal(rc, err)
        return None, refusal(rc2, err2)
    g = InputGrid()
    with netCDF4.Dataset(out) as d:
        g.lat_dim, g.lon_dim = find_axes(d)
        g.lat = coord_of(d, g.lat_dim)
        g.lon = coord_of(d, g.lon_dim)
        lb = d.variables[d.variables[g.lat_dim].bounds]
        xb = d.variables[d.variables[g.lon_dim].bounds]
        g.lat_bnds = np.asarray(raw(lb), np.float64).reshape(-1, 2)
        g.lon_bnds = np.asarray(raw(xb), np.float64).reshape(-1, 2)
        g.vars = horizontal_vars(d, g.lat_dim, g.lon_dim)
    with netCDF4.Dataset(path) as d:
        # The file's own coordinate values (the same dimension names are kept).
        v = d.variables
        flat = [n for n, x in v.items() if x.dimensions == (g.lat_dim,) and n not in ("gw",)]
        flon = [n for n, x in v.items() if x.dimensions == (g.lon_dim,)]
        latn = next((n for n in flat if "units" in v[n].ncattrs() and "north" in str(v[n].units)), flat[0] if flat else None)
        lonn = next((n for n in flon if "units" in v[n].ncattrs() and "east" in str(v[n].units)), flon[0] if flon else None)
        v[latn].set_auto_maskandscale(True)
        v[lonn].set_auto_maskandscale(True)
        g.file_lat = np.asarray(v[latn][:], np.float64)
        g.file_lon = np.asarray(v[lonn][:], np.float64)
        g.file_bounds = "bounds" in v[latn].ncattrs()
        # valid_range / valid_min / valid_max of the fields (unpacked units as
        # netCDF4-python reads them), for CDO's copy.
        g.vrange = None
        for n in g.vars:
            x = v[n]
            a = x.ncattrs()
            lo = hi = None
            if "valid_range" in a:
                lo, hi = [float(t) for t in np.atleast_1d(x.valid_range)[:2]]
            if "valid_min" in a:
                lo = float(np.atleast_1d(x.valid_min)[0])
            if "valid_max" in a:
                hi = float(np.atleast_1d(x.valid_max)[0])
            if lo is not None or hi is not None:
                packed = "scale_factor" in a or "add_offset" in a
                if packed and np.asarray(x.valid_range if "valid_range" in a else 0).dtype == x.dtype:
                    sf = float(getattr(x, "scale_factor", 1.0))
                    ao = float(getattr(x, "add_offset", 0.0))
                    lo = None if lo is None else lo * sf + ao
                    hi = None if hi is None else hi * sf + ao
                g.vrange = (-1e300 if lo is None else lo, 1e300 if hi is None else hi)
    # A last column 360 degrees on from the first repeats it.
    g.repeated = len(g.lon) > 1 and abs(g.lon[-1] - g.lon[0] - 360.0) < 1e-9
    g.nlon = len(g.lon) - 1 if g.repeated else len(g.lon)
    # Row order of the file: setgrid takes the rows in that order.
    file_ns = len(g.file_lat) > 1 and g.file_lat[0] > g.file_lat[-1]
    self_ns = len(g.lat) > 1 and g.lat[0] > g.lat[-1]
    g.same_order = file_ns == self_ns
    fl = g.file_lat if g.same_order else g.file_lat[::-1]
    g.lat_shift = float(np.max(np.abs(fl - g.lat))) if len(fl) == len(g.lat) else float("nan")
    g.lon_shift = float(np.max(np.abs(g.file_lon - g.lon))) if len(g.file_lon) == len(g.lon) else float("nan")
    rc, txt, _ = run([znc, "griddes", path])
    kv = dict(re.findall(r"^(\w+) = (.*)$", txt, re.M))
    g.kind = kv.get("gridtype", "?") + (" N" + kv["np"] if "np" in kv else "")
    g.lat_src = kv.get("lat_bounds", "?")
    g.lon_src = kv.get("lon_bounds", "?")
    g.gauss_off = gauss_off(g.lat) if kv.get("gridtype") == "gaussian" else None
    return g, None


def gauss_off(lat):
    """Largest distance in degrees of latitudes from the Gauss-Legendre roots."""
    exact = np.degrees(np.arcsin(np.polynomial.legendre.leggauss(len(lat))[0]))
    return float(np.max(np.abs(np.sort(lat) - exact)))


def cdo_input(g, path, work, tag):
    """CDO's copy of the input: the fields zolka-nc regrids, on the coordinates
    and bounds zolka-nc takes, without a repeated last column."""
    def fmt(a):
        return " ".join("%.17g" % x for x in np.ravel(a))
    lat, latb = g.lat, g.lat_bnds
    if not g.same_order:  # setgrid numbers the rows as the file stores them
        lat, latb = lat[::-1], latb[::-1]
    n = g.nlon
    txt = os.path.join(work, tag + ".grid.txt")
    with open(txt, "w") as f:
        f.write("gridtype = lonlat\nxsize = %d\nysize = %d\n" % (n, len(lat)))
        f.write("xvals = %s\nxbounds = %s\n" % (fmt(g.lon[:n]), fmt(g.lon_bnds[:n])))
        f.write("yvals = %s\nybounds = %s\n" % (fmt(lat), fmt(latb)))
    chain = ["-setgrid," + txt]
    if g.vrange:
        chain.append("-setvrange,%.17g,%.17g" % g.vrange)
    if g.repeated:
        chain.append("-selindexbox,1,%d,1,%d" % (n, len(lat)))
    chain.append("-selname," + ",".join(g.vars))
    out = os.path.join(work, tag + ".cdoin.nc")
    rc, _, err = run(["cdo", "-s", "-b", "F64"] + chain + [path, out])
    if rc != 0:
        return None, one_line(err)
    return out, None


# ---- Comparison ------------------------------------------------------------------


def on_line(x, axis, periodic):
    d = np.abs(x - axis)
    if periodic:
        d = np.fmod(d, 360.0)
        d = np.minimum(d, 360.0 - d)
    return bool(np.any(d < 1e-9))


def touching(x, axis, periodic):
    """Indices of the axis points that are corners of the cells holding x."""
    eps = 1e-9
    n = len(axis)
    out = set()
    if periodic:
        x = axis[0] + np.fmod(np.fmod(x - axis[0], 360.0) + 360.0, 360.0)
    for k in range(n - 1):
        a, b = axis[k], axis[k + 1]
        if min(a, b) - eps <= x <= max(a, b) + eps:
            out.update((k, k + 1))
    if periodic:
        for a, b in ((axis[n - 1], axis[0] + 360.0), (axis[n - 1] - 360.0, axis[0])):
            if min(a, b) - eps <= x <= max(a, b) + eps:
                out.update((n - 1, 0))
    return sorted(out)


class Verdict:
    def __init__(self):
        self.max_rel = 0.0
        self.max_abs = 0.0
        self.where = ""
        self.compared = 0
        self.both_missing = 0
        self.only_ours = 0
        self.only_cdo = 0
        self.excused = 0
        self.beyond = 0
        self.max_rel_beyond = 0.0
        self.error = None
        self.shown = []
        self.exact = None  # ((zolka-nc's max rel, missing differences), (CDO's ...)) to the exact values


def compare(ours_path, cdo_path, cdo_in_path, g, method, var):
    r = Verdict()
    with netCDF4.Dataset(ours_path) as o, netCDF4.Dataset(cdo_path) as c, netCDF4.Dataset(cdo_in_path) as s:
        if var not in o.variables or var not in c.variables:
            r.error = "variable missing from " + ("zolka-nc's" if var not in o.variables else "CDO's") + " output"
            return r
        vo, vc = o.variables[var], c.variables[var]
        ydo, xdo = vo.dimensions[-2:]
        ydc, xdc = vc.dimensions[-2:]
        lat, lon = coord_of(o, ydo), coord_of(o, xdo)
        if not (np.array_equal(lat, coord_of(c, ydc)) and np.array_equal(lon, coord_of(c, xdc))):
            r.error = "target coordinates differ"
            return r
        a = np.asarray(raw(vo), np.float64)
        b = np.asarray(raw(vc), np.float64)
        ma, mb = missing_mask(vo, a), missing_mask(vc, b)
        ny, nx = len(lat), len(lon)
        if a.size != b.size or a.size % (nx * ny):
            r.error = "%d values in zolka-nc's output, %d in CDO's" % (a.size, b.size)
            return r
        a, b, ma, mb = (x.reshape(-1, ny, nx) for x in (a, b, ma, mb))
        # CDO's input, for the missing corners (netCDF4 masks fill values and ranges).
        vs = s.variables[var]
        vs.set_auto_maskandscale(True)
        src = np.ma.filled(np.ma.masked_invalid(np.ma.asarray(vs[:], np.float64)), np.nan)
        src = src.reshape(-1, len(coord_of(s, vs.dimensions[-2])), len(coord_of(s, vs.dimensions[-1])))
        in_lat, in_lon = coord_of(s, vs.dimensions[-2]), coord_of(s, vs.dimensions[-1])
        def bounds(ds, dim):
            return np.asarray(raw(ds.variables[ds.variables[dim].bounds]), np.float64).reshape(-1, 2)
        edges = (bounds(s, vs.dimensions[-2]), bounds(s, vs.dimensions[-1]), bounds(o, ydo), bounds(o, xdo))
    if method == "con":
        lo, hi = g.lat_bnds.min(), g.lat_bnds.max()
    else:
        lo, hi = g.lat.min(), g.lat.max()
    inside = (lat >= lo) & (lat <= hi)
    valid = ~ma & ~mb
    diff = np.where(valid, np.abs(a - b), 0.0)
    for k in range(a.shape[0]):
        rows = inside
        bk = np.where(valid[k][rows], np.abs(b[k][rows]), 0.0)
        scale = bk.max() if bk.size and bk.max() > 0 else 1.0
        rel = diff[k] / np.maximum(np.where(valid[k], np.abs(b[k]), 0.0), scale)
        rin = rel[rows]
        if rin.size and rin.max() > r.max_rel:
            j, i = np.unravel_index(np.argmax(rin), rin.shape)
            r.max_rel = float(rin.max())
            jj = np.nonzero(rows)[0][j]
            r.where = "step %d lat %.4f lon %.4f: %.17g vs CDO %.17g" % (k, lat[jj], lon[i], a[k, jj, i], b[k, jj, i])
        r.max_abs = max(r.max_abs, float(diff[k][rows].max()) if rin.size else 0.0)
        if (~rows).any():
            r.beyond += int((~rows).sum()) * nx
            r.max_rel_beyond = max(r.max_rel_beyond, float(rel[~rows].max()))
        r.compared += int(rows.sum()) * nx
        r.both_missing += int((ma[k] & mb[k])[rows].sum())
        ours_only = (ma[k] & ~mb[k]) & rows[:, None]
        cdo_only = (mb[k] & ~ma[k]) & rows[:, None]
        r.only_ours += int(ours_only.sum())
        for j, i in zip(*np.nonzero(cdo_only)):
            ok = False
            if method == "bil" and (on_line(lon[i], in_lon, True) or on_line(lat[j], in_lat, False)):
                kk = min(k, src.shape[0] - 1)
                ok = any(np.isnan(src[kk, jj, ii]) for jj in touching(lat[j], in_lat, False)
                         for ii in touching(lon[i], in_lon, True))
            if ok:
                r.excused += 1
            else:
                r.only_cdo += 1
                if len(r.shown) < 3:
                    r.shown.append("step %d lat %.4f lon %.4f: zolka-nc %.17g, CDO missing" % (k, lat[j], lon[i], a[k, j, i]))
        for j, i in zip(*np.nonzero(ours_only)):
            if len(r.shown) < 6:
                r.shown.append("step %d lat %.4f lon %.4f: zolka-nc missing, CDO %.17g" % (k, lat[j], lon[i], b[k, j, i]))
    if method == "con" and (r.max_rel > TOLERANCE["con"] or r.only_ours or r.only_cdo):
        # Who is off: the exact area-weighted values (cells bounded by parallels
        # and meridians, overlap = dlon * (sin lat2 - sin lat1), in long double).
        ex = np.stack([con_exact(src[k], *edges) for k in range(src.shape[0])])
        def off(x, mx):
            d = np.where(np.isnan(ex) | mx, 0.0, np.abs(x - ex))[:, inside, :]
            sc = np.nanmax(np.abs(ex[:, inside, :])) if np.isfinite(ex[:, inside, :]).any() else 1.0
            return float(d.max()) / sc, int(((np.isnan(ex) != mx)[:, inside, :]).sum())
        r.exact = (off(a, ma), off(b, mb))
    return r


def con_exact(src, slatb, slonb, tlatb, tlonb):
    """Area weighting of one field between grids of latitude-longitude cells,
    in long double: the weights are products of the overlaps in sin(latitude)
    and in longitude (modulo 360); missing where no valid input overlaps."""
    L = np.longdouble
    def overlap(a0, a1, b0, b1):
        return np.maximum(L(0), np.minimum(a1[:, None], b1[None, :]) - np.maximum(a0[:, None], b0[None, :]))
    sin = lambda x: np.sin(np.radians(x.astype(L)))
    wy = overlap(sin(tlatb.min(1)), sin(tlatb.max(1)), sin(slatb.min(1)), sin(slatb.max(1)))
    a0, a1 = slonb.min(1).astype(L), slonb.max(1).astype(L)
    b0, b1 = tlonb.min(1).astype(L), tlonb.max(1).astype(L)
    wx = sum(overlap(b0, b1, a0 + 360 * k, a1 + 360 * k) for k in (-2, -1, 0, 1, 2))
    ok = ~np.isnan(src)
    num = wy @ np.where(ok, src, 0.0).astype(L) @ wx.T
    den = wy @ ok.astype(L) @ wx.T
    return np.where(den > 0, num / np.where(den > 0, den, 1), np.nan).astype(np.float64)


def xarray_check(path, vars_):
    """Points written as valid numbers that xarray (and netCDF4's auto mask) read as missing."""
    bad_xr = bad_nc = 0
    notes = []
    with netCDF4.Dataset(path) as d:
        written = {}
        for v in vars_:
            x = d.variables[v]
            vals = raw(x)
            written[v] = ~missing_mask(x, vals)
            x.set_auto_maskandscale(True)
            m = np.ma.getmaskarray(x[:])
            n = int((m & written[v]).sum())
            if n:
                notes.append("%s: %d masked by netCDF4 (%s)" % (v, n, ", ".join(a for a in x.ncattrs() if a.startswith("valid"))))
            bad_nc += n
    with xr.open_dataset(path, mask_and_scale=True, decode_times=False) as ds:
        for v in vars_:
            n = int((np.isnan(ds[v].values) & written[v]).sum())
            if n:
                notes.append("%s: %d NaN in xarray" % (v, n))
            bad_xr += n
    return bad_xr, bad_nc, notes


# ---- One case ---------------------------------------------------------------------


def run_case(znc, work, item, target, method):
    try:
        return run_case_unguarded(znc, work, item, target, method)
    except Exception as e:  # a file the checks cannot read: reported, the rest goes on
        return {"tag": item["tag"], "target": target, "method": method, "group": item["group"],
                "xarray": (0, 0, []), "cdo_error": "HARNESS ERROR: %s: %s" % (type(e).__name__, e)}


def target_grid_file(ours, path):
    """CDO's target grid: our output's root latitude and longitude with their
    bounds, and a field on them, in a file without groups (CDO reads no
    groups, and a grouped output would stop it)."""
    with netCDF4.Dataset(ours) as src:
        if not src.groups:
            return ours
        lat_dim, lon_dim = find_axes(src)
        with netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET") as dst:
            for d in (lat_dim, lon_dim):
                dst.createDimension(d, len(src.dimensions[d]))
            for d in (lat_dim, lon_dim):
                v = src.variables[d]
                out = dst.createVariable(d, "f8", (d,))
                out.setncatts({k: v.getncattr(k) for k in v.ncattrs()})
                out[:] = v[:]
                b = getattr(v, "bounds", None)
                if b and b in src.variables:
                    if "bnds" not in dst.dimensions:
                        dst.createDimension("bnds", 2)
                    ob = dst.createVariable(b, "f8", (d, "bnds"))
                    ob[:] = src.variables[b][:]
            f = dst.createVariable("grid_field", "f8", (lat_dim, lon_dim))
            f[:] = 0.0
    return path


def run_case_unguarded(znc, work, item, target, method):
    tag, path, group, g, cdo_in = item["tag"], item["path"], item["group"], item["grid"], item["cdo_in"]
    base = os.path.join(work, "%s.%s.%s" % (tag, target, method))
    sel = ["--var", ",".join(group)] if group else []
    res = {"tag": tag, "target": target, "method": method, "group": group}
    ours = base + ".zolka.nc"
    rc, _, err = run([znc, "-P", "1", "-a", method, "-b", "F64", "-g", target] + sel + [path, ours])
    if rc != 0:
        res["refused"] = refusal(rc, err)
        return res
    res["warnings"] = one_line(err)
    ours32 = base + ".zolka-default.nc"
    rc32, _, err32 = run([znc, "-P", "1", "-a", method, "-g", target] + sel + [path, ours32])
    vars_ = g.vars
    xr_notes = []
    bad_xr = bad_nc = 0
    for p in [ours] + ([ours32] if rc32 == 0 else []):
        bx, bn, notes = xarray_check(p, vars_)
        bad_xr, bad_nc = bad_xr + bx, bad_nc + bn
        xr_notes += [("F64: " if p == ours else "default: ") + n for n in notes]
    if rc32 != 0:
        res["default_failed"] = True
        xr_notes.append("default precision run failed: " + refusal(rc32, err32))
    res["xarray"] = (bad_xr, bad_nc, xr_notes)
    if cdo_in is None:
        res["cdo_error"] = item["cdo_error"]
        return res
    theirs = base + ".cdo.nc"
    grid = target_grid_file(ours, base + ".target.nc")
    rc, _, err = run(["cdo", "-s", "-P", "1", "-b", "F64", "remap%s,%s" % (method, grid), cdo_in, theirs])
    res["cdo_warnings"] = one_line(err)
    if rc != 0:
        res["cdo_error"] = one_line(err)
        return res
    res["vars"] = {v: compare(ours, theirs, cdo_in, g, method, v) for v in vars_}
    return res


# ---- Inputs -----------------------------------------------------------------------


def sample_files():
    rc, out, _ = run(["dpkg", "-L", "libncarg-data"])
    return sorted(p for p in out.split() if p.endswith(".nc") and os.path.isfile(p))


def derive(work):
    made = []
    os.makedirs(os.path.join(work, "derived"), exist_ok=True)
    for rel in DERIVED_FROM:
        src = os.path.join(SAMPLE_DIR, rel)
        stem = os.path.splitext(os.path.basename(rel))[0]
        origin = os.path.basename(rel)
        if rel in RENAME_FIRST:
            out = os.path.join(work, "derived", "%s.packed-axes.nc" % stem)
            made.append((out, "ncpdq -P all_new (short, axes packed too) of " + origin, src, "packed",
                         ["ncpdq", "-O", "-P", "all_new", src, out]))
            renamed = os.path.join(work, "derived", "%s.renamed.nc" % stem)
            rc, _, err = run(["ncrename", "-O"] + RENAME_FIRST[rel] + [src, renamed])
            if rc == 0:
                src = renamed
                origin += " (dimensions renamed after lat, lon)"
        for key, how, cmd in DERIVATIONS:
            out = os.path.join(work, "derived", "%s.%s.nc" % (stem, key))
            made.append((out, "%s of %s" % (how, origin), src, key, cmd(src, out)))
    return made


def groups_of(path, message):
    """Fields on one horizontal grid each, when zolka-nc asks to choose with --var."""
    if "more than one horizontal grid" not in message:
        return None
    by = {}
    with netCDF4.Dataset(path) as d:
        for n, v in d.variables.items():
            if len(v.dimensions) >= 2:
                dy, dx = v.dimensions[-2:]
                if dy in d.variables and dx in d.variables and n not in (dy, dx):
                    by.setdefault((dy, dx), []).append(n)
    return list(by.values())


def prepare(znc, work, tag, path, group):
    """The input grid as zolka-nc takes it and CDO's copy of the input."""
    item = {"tag": tag, "path": path, "group": group, "grid": None, "cdo_in": None, "cdo_error": None}
    try:
        g, err = input_grid(znc, path, work, tag, group)
    except Exception as e:
        g, err = None, "FAULT: the input grid could not be read back: %s: %s" % (type(e).__name__, e)
    if g is None:
        item["refused"] = err
        return item
    item["grid"] = g
    item["cdo_in"], item["cdo_error"] = cdo_input(g, path, work, tag)
    return item


def main():
    znc, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    t0 = time.time()
    jobs = int(os.environ.get("SAMPLES_JOBS", "0")) or len(os.sched_getaffinity(0))
    files = [(p, "sample") for p in sample_files()]
    seen = {}
    for p, _ in files:
        seen[os.path.basename(p)] = seen.get(os.path.basename(p), 0) + 1
    derived = derive(work)
    with cf.ThreadPoolExecutor(jobs) as ex:
        made = list(ex.map(lambda d: (d, run(d[4])), derived))
    derive_notes = []
    for (out, how, src, key, cmd), (rc, _, err) in made:
        if key in REGULAR_ONLY and "gaussian" in run([znc, "griddes", src])[1]:
            continue
        if rc != 0 or not os.path.isfile(out):
            derive_notes.append("%s: %s failed: %s" % (os.path.basename(out), how, one_line(err)))
            continue
        files.append((out, how))
    # Preparation: one item per file and group of fields.
    items = []
    tags = {}
    def tag_of(path):
        t = os.path.splitext(os.path.basename(path))[0]
        if "/derived/" in path:
            t = "derived." + t
        elif seen.get(os.path.basename(path), 0) > 1:  # uv300.nc is in cdf/ and nug/
            t = os.path.basename(os.path.dirname(path)) + "." + t
        tags[t] = tags.get(t, 0) + 1
        return t if tags[t] == 1 else "%s.%d" % (t, tags[t])
    plan = []
    for path, origin in files:
        plan.append((tag_of(path), path, origin))
    # netCDF-C is not thread-safe: the steps that open files run in processes.
    with cf.ProcessPoolExecutor(jobs) as ex:
        prepared = list(zip(plan, ex.map(prepare, *zip(*[(znc, work, p[0], p[1], None) for p in plan]))))
    more = []
    for (tag, path, origin), item in prepared:
        item["origin"] = origin
        gs = groups_of(path, item.get("refused", ""))
        if gs:
            for k, grp in enumerate(gs):
                more.append(((tag + ".g%d" % (k + 1), path, origin), grp))
        else:
            items.append(item)
    if more:
        with cf.ProcessPoolExecutor(jobs) as ex:
            args = [(znc, work, p[0], p[1], grp) for p, grp in more]
            for (p, grp), item in zip(more, ex.map(prepare, *zip(*args))):
                item["origin"] = p[2]
                items.append(item)
    cases = [(it, t, m) for it in items if "refused" not in it for t in TARGETS for m in METHODS]
    with cf.ProcessPoolExecutor(jobs) as ex:
        out = ex.map(run_case, *zip(*[(znc, work, c[0], c[1], c[2]) for c in cases]))
        results = list(zip([c[0] for c in cases], out))
    report(work, items, results, derive_notes, time.time() - t0, jobs)


# ---- Report -----------------------------------------------------------------------


def fmt_rel(x):
    return "0" if x == 0 else "%.1e" % x


def report(work, items, results, derive_notes, seconds, jobs):
    failures = 0
    cdo_off = []
    lines, details = [], []
    rc, up, _ = run(["uptime"])
    cdo_v = one_line(run(["cdo", "-V"])[2] or run(["cdo", "-V"])[1]).split(" / ")[0]
    lines.append("Measured %s on %d cores, %d parallel jobs, %.0f s in all; load: `%s`." %
                 (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), len(os.sched_getaffinity(0)), jobs, seconds, up.strip()))
    lines.append("%s; netCDF4-python %s; numpy %s." % (cdo_v, netCDF4.__version__, np.__version__))
    for it, res in results:
        if res["target"] == "n48" and "refused" not in res:
            with netCDF4.Dataset(os.path.join(work, "%s.n48.%s.zolka.nc" % (it["tag"], res["method"]))) as d:
                la, _ = find_axes(d)
                lines.append("Target n48: zolka-nc's latitudes lie up to %.2g degrees from the Gauss-Legendre roots "
                             "(numpy's leggauss)." % gauss_off(coord_of(d, la)))
            break
    lines.append("")
    # Inputs.
    lines.append("### Inputs\n")
    lines.append("| input | origin | taken | grid as zolka-nc takes it | lat / lon bounds | coordinates moved vs the file (lat, lon, degrees) | Gaussian latitudes vs the roots | repeated column |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for it in items:
        name = it["tag"] + (" (%s)" % ",".join(it["group"]) if it["group"] else "")
        if "refused" in it:
            if it["refused"].startswith(("CRASH", "FAULT")):
                failures += 1
            lines.append("| %s | %s | refused: %s | | | | | |" % (name, it["origin"], md(it["refused"])))
            continue
        g = it["grid"]
        lines.append("| %s | %s | yes | %s %dx%d | %s / %s | %.2g, %.2g | %s | %s |" % (
            name, it["origin"], g.kind, len(g.lon), len(g.lat), g.lat_src, g.lon_src, g.lat_shift, g.lon_shift,
            "-" if g.gauss_off is None else "%.2g" % g.gauss_off,
            "yes (left out of CDO's copy)" if g.repeated else "no"))
    for n in derive_notes:
        lines.append("\n%s" % n)
    lines.append("")
    lines.append("### Comparisons\n")
    lines.append("Max rel: |zolka-nc - CDO| / (largest |CDO value| of the 2-D field) over the compared cells; "
                 "tolerance bil 1e-12, con 1e-10; bic for information (different methods). Missing: points missing in "
                 "both / only zolka-nc / only CDO (excused: CDO's zero-weight missing corners on an input grid line). "
                 "Beyond: max rel on the bilinear rows poleward of the input's latitudes (not judged). xarray: values "
                 "written valid but read as missing by xarray / by netCDF4's auto mask, in the F64 and default-precision outputs.\n")
    lines.append("| input | variable | target | method | max rel | verdict | missing both / ours only / CDO only (excused) | beyond | xarray / netCDF4 |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    for it, res in results:
        name = it["tag"]
        t, m = res["target"], res["method"]
        if "refused" in res:
            # The file was taken onto its own grid: a refusal here is worth a look.
            failures += 1
            lines.append("| %s | all | %s | %s | | **refused**: %s | | | |" % (name, t, m, md(res["refused"])))
            continue
        bx, bn, notes = res["xarray"]
        xs = "ok" if bx == 0 and bn == 0 else "**%d / %d**" % (bx, bn)
        if res.get("default_failed"):
            xs += "; **default-precision run failed**"
        if bx or bn or res.get("default_failed"):
            failures += 1
        details += ["%s %s %s xarray: %s" % (name, t, m, n) for n in notes]
        if res.get("warnings"):
            details.append("%s %s %s zolka-nc said: %s" % (name, t, m, res["warnings"]))
        if res.get("cdo_warnings"):
            details.append("%s %s %s CDO said: %s" % (name, t, m, res["cdo_warnings"]))
        if "vars" not in res:
            failures += 1
            lines.append("| %s | all | %s | %s | | **CDO failed**: %s | | | %s |" % (name, t, m, md(res.get("cdo_error") or ""), xs))
            continue
        for v, r in res["vars"].items():
            if r.error:
                failures += 1
                lines.append("| %s | %s | %s | %s | | **FAIL**: %s | | | %s |" % (name, v, t, m, md(r.error), xs))
                continue
            if m in TOLERANCE:
                ok = r.max_rel <= TOLERANCE[m] and r.only_ours == 0 and r.only_cdo == 0
                verdict = "pass" if ok else "**FAIL**"
                if not ok and r.exact:
                    (zo, zm), (co, cm) = r.exact
                    exact_ok = zo <= 1e-13 and zm == 0
                    verdict = "%s: exact values: zolka-nc %s (%d missing differ), CDO %s (%d)" % (
                        "CDO off" if exact_ok else "**FAIL**", fmt_rel(zo), zm, fmt_rel(co), cm)
                    ok = exact_ok
                    if exact_ok:
                        cdo_off.append("%s %s %s %s" % (name, v, t, m))
                failures += 0 if ok else 1
            else:
                verdict = "info"
            miss = "%d / %d / %d" % (r.both_missing, r.only_ours, r.only_cdo) + (" (%d)" % r.excused if r.excused else "")
            beyond = fmt_rel(r.max_rel_beyond) if r.beyond else "-"
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (name, v, t, m, fmt_rel(r.max_rel), verdict, miss, beyond, xs))
            if r.max_rel > 0:
                details.append("%s %s %s %s: max rel %.3e (abs %.3e) at %s" % (name, v, t, m, r.max_rel, r.max_abs, r.where))
            details += ["%s %s %s %s: %s" % (name, v, t, m, s) for s in r.shown]
    with open(os.path.join(work, "RESULTS.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(work, "details.txt"), "w") as f:
        f.write("\n".join(details) + "\n")
    taken = sum(1 for it in items if "refused" not in it)
    print("%d inputs (%d taken), %d cases, %d failures, %d where CDO is off the exact values; %.0f s. "
          "Tables: %s/RESULTS.md, details: %s/details.txt" %
          (len(items), taken, len(results), failures, len(cdo_off), seconds, work, work))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
