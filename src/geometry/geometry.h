// Gaussian grid geometry: Gaussian latitudes, quadrature weights and their
// trigonometric arrays, and the grid coordinates in degrees built on them
// (latitudes, longitudes, cell edges). No files, no listing; arrays are the caller's.
#pragma once
#include <cstdint>
#include <span>

namespace zolka {

// gaussg: the nzero positive roots f of the Legendre polynomial of degree
// 2*nzero, pole to equator, with weights wt, sines of colatitude sia,
// colatitudes rad (radians) and wocs = wt/sia^2; elements 1..nzero written.
void gaussg(int64_t nzero, std::span<double> f, std::span<double> wt, std::span<double> sia, std::span<double> rad,
            std::span<double> wocs);
// ordleg: sx = the normalised Legendre polynomial of degree ir (>= 1) at coa = cos(theta).
void ordleg(double& sx, double coa, int64_t ir);
// trigl: mirror the gaussg arrays of ilath latitudes into 2*ilath, south to north:
// sines sr, weights wr, cosines cr, latitudes radr (radians), wosq = wr/cr^2.
void trigl(int64_t ilath, std::span<double> sr, std::span<double> wr, std::span<double> cr, std::span<double> radr,
           std::span<double> wosq);

// ---- Grid coordinates in degrees, as the record program forms them ----------
// (its Gaussian latitudes sit 1.03e-7 degrees nearer the equator than the
// roots, by a short half-pi; kept as they are for its grids and record files.)
// (pi taken as 3.14159265358979; arrays counted from 1; every one written.)

// regular_latitudes: n latitudes from -90 + s to 90 - s, south to north and
// symmetric (the middle one of an odd count ends negated); returns the spacing.
double regular_latitudes(int64_t n, double s, std::span<double> lat);
// gaussian_latitudes: n (even) Gaussian latitudes, south to north, through
// gaussg and trigl on the work arrays sl, wl, cl, rad, wossl (n values each);
// wl keeps the weights for gaussian_latitude_edges.
void gaussian_latitudes(int64_t n, std::span<double> sl, std::span<double> wl, std::span<double> cl,
                        std::span<double> rad, std::span<double> wossl, std::span<double> lat);
// regular_latitude_edges: the n + 1 edges of n latitudes, half the spacing d
// each side, clipped at the poles.
void regular_latitude_edges(int64_t n, double d, std::span<const double> lat, std::span<double> edge);
// gaussian_latitude_edges: the n + 1 edges of n Gaussian latitudes from their
// weights wl: each cell covers the area share of its weight.
void gaussian_latitude_edges(int64_t n, std::span<const double> wl, std::span<double> edge);
// ---- Exact Gauss-Legendre latitudes (the NetCDF grids) ------------------------
// (pi taken as the double nearest it; arrays counted from 1; every one written.)

// exact_gaussian_latitudes: the n (even) roots of the Legendre polynomial of
// degree n as latitudes in degrees, south to north, within about 1e-14 degrees
// of the true roots, and their quadrature weights wt (summing to 2); mirrored
// bit for bit about the equator.
void exact_gaussian_latitudes(int64_t n, std::span<double> lat, std::span<double> wt);
// exact_gaussian_latitude_edges: the n + 1 edges of those latitudes from their
// weights wt: each cell covers the area share of its weight.
void exact_gaussian_latitude_edges(int64_t n, std::span<const double> wt, std::span<double> edge);

// regular_longitudes: lon(i) = (i - 1) * d + shift for i = 1 .. m.
void regular_longitudes(int64_t m, double d, double shift, std::span<double> lon);
// longitude_edges: the m + 1 edges of m longitudes, half the spacing d each
// side; no clipping.
void longitude_edges(int64_t m, double d, std::span<const double> lon, std::span<double> edge);

}  // namespace zolka
