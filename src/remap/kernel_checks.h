// Within remap: the refusals of the lat-lon kernels, shared by the plan and
// the weights made from the kernels, and the rows a plan reads as runs.
#pragma once
#include "jobctl.h"
#include "remap.h"

namespace zolka::remap {

// The grids the point routines refuse, found before the kernels are asked:
// throws an error of its reason.
void check_kernel_grids(method m, const kernel_grids& k);
// Any other stop of the kernels as an error naming the routine and its code.
error kernel_refusal(const run_ended& e);
// runs_of: the points of the rows flagged in read (one flag a row of per_row
// points), as runs of whole rows.
std::vector<run> runs_of(const std::vector<char>& read, int64_t per_row);

}  // namespace zolka::remap
