// Which dimension of a field is time and which a level: one rule for every
// reader of fields (the record export, the plot).
#include "cf.h"

namespace zolka::cf {

input_error::input_error(std::string file, std::string variable, std::string reason)
    : error(file + ": " + (variable.empty() ? "" : "variable '" + variable + "': ") + reason),
      file_(std::move(file)),
      variable_(std::move(variable)),
      reason_(std::move(reason)) {}

int coordinate_of(const dataset& d, int dim) {
  const auto k = d.var_index(d.dims[static_cast<size_t>(dim)].name);
  if (!k) return -1;
  const ds_var& v = d.vars[static_cast<size_t>(*k)];
  // The name alone is not enough: a group's dimension may share it with a root variable, so the
  // variable must have exactly this one dimension and be numeric.
  return v.dims.size() == 1 && v.dims[0] == dim && ncio::is_numeric(v.type) ? *k : -1;
}

namespace {

bool time_like(const dataset& d, int dim) {
  const int c = coordinate_of(d, dim);
  if (c >= 0) {
    const ds_var& v = d.vars[static_cast<size_t>(c)];
    const auto axis = v.text("axis");
    const auto sn = v.text("standard_name");
    const auto units = v.text("units");
    if ((axis && (*axis == "T" || *axis == "t")) || (sn && *sn == "time") ||
        (units && units->find(" since ") != std::string::npos))
      return true;
  }
  // Reached also when a coordinate exists but bears no sign of time.
  return d.dims[static_cast<size_t>(dim)].unlimited;
}

bool level_like(const dataset& d, int dim) {
  const int c = coordinate_of(d, dim);
  if (c < 0) return false;
  const ds_var& v = d.vars[static_cast<size_t>(c)];
  const auto axis = v.text("axis");
  // The mere presence of "positive" is enough, whatever its value.
  return (axis && (*axis == "Z" || *axis == "z")) || v.attr("positive") != nullptr;
}

}  // namespace

time_level time_and_level(const dataset& d, std::span<const int> others) {
  time_level r;
  if (others.size() == 1) {
    // A lone dimension is time unless it looks like a level and not like time; an unlimited one
    // with axis "Z" therefore counts as time.
    if (level_like(d, others[0]) && !time_like(d, others[0])) {
      r.level_dim = others[0];
    } else {
      r.time_dim = others[0];
    }
  } else if (others.size() >= 2) {
    // The order time, level is assumed unless both dimensions speak for the reverse: {5, 2} gives
    // time 5 and level 2, or time 2 and level 5 when swapped. Entries after the second are
    // ignored.
    const bool swapped = level_like(d, others[0]) && time_like(d, others[1]);
    r.time_dim = others[swapped ? 1 : 0];
    r.level_dim = others[swapped ? 0 : 1];
  }
  return r;
}

}  // namespace zolka::cf
