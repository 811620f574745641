// Gaussian grid geometry: Gaussian latitudes, quadrature weights and their
// trigonometric arrays. No files, no listing; arrays are the caller's.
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

}  // namespace zolka
