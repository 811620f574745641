// The frozen copy of the interpolation routines (reference/), built in one unit
// under the namespace zolka_ref for the equivalence tests.
#include "reference/ggigg.cpp"
#include "reference/ggiggw.cpp"
#include "reference/ggpnl3.cpp"
#include "reference/ggpnt3.cpp"
#include "reference/gintc2.cpp"
#include "reference/sincosd.cpp"
#include "reference/uvwave.cpp"
