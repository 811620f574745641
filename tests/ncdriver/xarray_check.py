#!/usr/bin/python3
"""Reads zolka-nc's outputs with xarray and netCDF4-python (Debian's
python3-xarray, python3-netcdf4), as users do, and checks that they read every
regridded value as written: none masked by an attribute copied from the input,
and every group and variable of a grouped NetCDF-4 input there.

    tests/ncdriver/xarray_check.py build/bin/zolka-nc

Not run by ctest (the packages are not among the build's dependencies)."""
import os
import subprocess
import sys
import tempfile

import netCDF4
import numpy as np
import xarray as xr


def write_sst(path):
    """SST on 2 degrees with valid_range -1.8, 35, sea ice at -1.8 poleward of
    50 degrees, land (fill) in one box, and a group holding a copy of the field,
    a station series on a group dimension and a nested group."""
    lat = np.arange(-89.0, 90.0, 2.0)
    lon = np.arange(0.0, 360.0, 2.0)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as f:
        f.createDimension("time", None)
        f.createDimension("lat", lat.size)
        f.createDimension("lon", lon.size)
        f.Conventions = "CF-1.6 ACDD-1.3"
        t = f.createVariable("time", "f8", ("time",))
        t.units = "days since 2000-01-01"
        t[:] = [0, 1]
        y = f.createVariable("lat", "f8", ("lat",))
        y.units = "degrees_north"
        y[:] = lat
        x = f.createVariable("lon", "f8", ("lon",))
        x.units = "degrees_east"
        x[:] = lon
        la, lo = np.meshgrid(lat, lon, indexing="ij")
        v = np.where(np.abs(la) > 50, np.float32(-1.8), 28 * np.cos(np.radians(la)) + 0.5 * np.sin(np.radians(3 * lo)))
        v = np.where((la > 10) & (la < 40) & (lo > 20) & (lo < 60), -999.0, v).astype("f4")
        for g in (f, f.createGroup("obs")):
            s = g.createVariable("sst", "f4", ("time", "lat", "lon"), fill_value=np.float32(-999))
            s.valid_range = np.array([-1.8, 35], "f4")
            s.actual_range = np.array([-1.8, 29], "f4")
            s.units = "degC"
            s.set_auto_mask(False)
            s[:] = np.stack([v, v])
        obs = f["obs"]
        obs.source = "buoys"
        obs.createDimension("station", 3)
        sid = obs.createVariable("sid", "i4", ("time", "station"))
        sid.valid_range = np.array([0, 100], "i4")
        sid[:] = [[1, 2, 3], [4, 5, 6]]
        deep = obs.createGroup("deep")
        w = deep.createVariable("w", "f8", ("lat", "lon"))
        w[:] = la + lo
        n = deep.createVariable("names", str, ("station",))
        n[:] = np.array(["a", "b", "c"], dtype=object)


def raw(v):
    v.set_auto_maskandscale(False)
    return np.asarray(v[:])


def check(zolka_nc):
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "sst.nc")
        write_sst(src)
        for method in ("remapbil", "remapbic", "remapcon"):
            for prec in ("F32", "F64"):
                out = os.path.join(d, f"{method}_{prec}.nc")
                subprocess.run([zolka_nc, "-b", prec, f"{method},r360x180", src, out], check=True)
                with netCDF4.Dataset(out) as f:
                    def has(path):
                        try:
                            f[path]
                            return True
                        except (KeyError, IndexError):
                            print(f"{method} {prec}: {path} missing")
                            return False
                    for path in ("sst", "obs/sst"):
                        if not has(path):
                            failures += 1
                            continue
                        v = f[path]
                        fill = v.getncattr("_FillValue")
                        values = raw(v)
                        written = values != fill
                        group = path.rpartition("/")[0] or None
                        v.set_auto_maskandscale(True)
                        by_netcdf4 = ~np.ma.getmaskarray(v[:])
                        with xr.open_dataset(out, group=group) as ds:
                            by_xarray = np.isfinite(ds["sst"].values)
                        n = int(np.count_nonzero(written))
                        for reader, seen in (("netCDF4", by_netcdf4), ("xarray", by_xarray)):
                            lost = int(np.count_nonzero(written & ~seen))
                            print(f"{method} {prec} {path}: {lost} of {n} written values read as missing "
                                  f"by {reader} ({100.0 * lost / max(1, n):.2f} %)")
                            failures += lost > 0
                    for path in ("obs/sid", "obs/deep/w", "obs/deep/names"):
                        failures += not has(path)
                    print(f"  Conventions = {getattr(f, 'Conventions', None)!r}")
                    if "obs" in f.groups:
                        print(f"  obs.source = {f['obs'].source!r}, obs/sid valid_range = {f['obs/sid'].valid_range}")
    return failures


if __name__ == "__main__":
    sys.exit(1 if check(sys.argv[1]) else 0)
