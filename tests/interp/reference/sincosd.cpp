// Sine and cosine of angles in degrees.
#include <cmath>
#include <numbers>

#include "interp_ref.h"

namespace zolka_ref {

// The remainder by 360 is exact, and so is the step to the nearest multiple of
// 90 (the two values lie within a factor of two of each other), so only the
// residue of at most 45 degrees is converted to radians; the quadrant is applied
// by exchanging and negating sine and cosine.
void sincosd(double deg, double& s, double& c) {
  const double r = std::fmod(deg, 360.0);
  if (!std::isfinite(r)) {  // infinite or NaN angle: no quadrant to take
    s = std::sin(r);
    c = std::cos(r);
    return;
  }
  // Ties (odd multiples of 45) go to the even quadrant, so that angles a period
  // apart get the same residue.
  const double q = std::nearbyint(r / 90.0);
  const double t = (r - q * 90.0) * (std::numbers::pi / 180.0);
  const double st = std::sin(t);
  const double ct = std::cos(t);
  switch (((static_cast<int>(q) % 4) + 4) % 4) {
    case 0: s = st; c = ct; break;
    case 1: s = ct; c = -st; break;
    case 2: s = -st; c = -ct; break;
    default: s = -ct; c = st; break;
  }
  // A zero residue gives a signed zero through the negations; return +0.
  if (s == 0.0) s = 0.0;
  if (c == 0.0) c = 0.0;
}

double sind(double deg) {
  double s, c;
  sincosd(deg, s, c);
  return s;
}

double cosd(double deg) {
  double s, c;
  sincosd(deg, s, c);
  return c;
}

}  // namespace zolka_ref
