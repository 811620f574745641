// Reading a field's stored values: which are missing (_FillValue, missing_value,
// valid_min/valid_max/valid_range, NaN), and the unpacking of the others
// (scale_factor, add_offset). Missing values are recognised on the stored
// numbers, before unpacking, and become 1.0E38 for the kernels.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base.h"
#include "ncdriver.h"

namespace zolka::ncdriver {

using ncio::nc_value;
using ncio::ntype;

namespace {

// The default fill value of a type, which unwritten values hold; not assumed for
// bytes, whose whole range is commonly data.
std::optional<double> default_fill(ntype t) {
  switch (t) {
    case ntype::short_: return -32767.0;
    case ntype::int_: return -2147483647.0;
    case ntype::float_: return static_cast<double>(9.9692099683868690e+36f);
    case ntype::double_: return 9.9692099683868690e+36;
    case ntype::ushort: return 65535.0;
    case ntype::uint: return 4294967295.0;
    case ntype::int64: return -9223372036854775806.0;
    case ntype::uint64: return 18446744073709551614.0;
    default: return std::nullopt;
  }
}

// as_unsigned: a stored signed integer read as the unsigned integer of the same bits.
double as_unsigned(double x, ntype t) {
  if (x >= 0) return x;
  return x + std::ldexp(1.0, static_cast<int>(8 * ncio::type_size(t)));
}

bool integer_type(ntype t) { return ncio::is_numeric(t) && t != ntype::float_ && t != ntype::double_; }

template <class T>
void decode_as(const value_rules& r, const unsigned char* bytes, const placement& p, std::span<double> out) {
  const bool has_fill = r.fill.has_value();
  const double fill = has_fill ? *r.fill : 0.0;
  const bool range = r.vmin || r.vmax;
  const double lo = r.vmin ? *r.vmin : -HUGE_VAL, hi = r.vmax ? *r.vmax : HUGE_VAL;
  const bool urange = r.vmin_unpacked || r.vmax_unpacked;
  const double ulo = r.vmin_unpacked ? *r.vmin_unpacked : -HUGE_VAL;
  const double uhi = r.vmax_unpacked ? *r.vmax_unpacked : HUGE_VAL;
  const double scale = r.has_scale ? r.scale : 1.0, offset = r.has_offset ? r.offset : 0.0;
  size_t k = 0;
  for (int64_t j = 0; j < p.ilat; ++j) {
    const unsigned char* row = bytes + p.row[static_cast<size_t>(j)] * sizeof(T);
    for (int64_t i = 0; i < p.ilg; ++i, ++k) {
      T t;
      std::memcpy(&t, row + p.col[static_cast<size_t>(i)] * sizeof(T), sizeof(T));
      const double x = static_cast<double>(t);
      bool miss = x != x || (has_fill && x == fill) || (range && (x < lo || x > hi));
      for (double m : r.missing) miss = miss || x == m;
      double y = x;
      if (!miss && r.packed) {
        if (r.has_scale) y = y * scale;
        if (r.has_offset) y = y + offset;
        miss = urange && (y < ulo || y > uhi);
      }
      // Infinities are no data either; a value within the kernels' tolerance of
      // 1.0E38 is missing to them anyway.
      if (miss || !std::isfinite(y)) y = spval;
      out[k] = y;
    }
  }
}

}  // namespace

value_rules rules_of(const ds_var& v, const std::string& file) {
  value_rules r;
  r.type = v.type;
  if (!ncio::is_numeric(v.type)) {
    throw job_error(file + ": variable '" + v.name + "': values of type " + ncio::type_name(v.type) +
                    " cannot be regridded");
  }
  const auto uns = v.text("_Unsigned");
  r.is_unsigned = uns && (*uns == "true" || *uns == "TRUE" || *uns == "True") &&
                  (v.type == ntype::byte_ || v.type == ntype::short_ || v.type == ntype::int_ ||
                   v.type == ntype::int64);
  auto stored = [&](double x) { return r.is_unsigned ? as_unsigned(x, v.type) : x; };

  if (const nc_value* f = v.attr("_FillValue"); f && f->number()) {
    r.fill = stored(*f->number());
  } else if (!r.is_unsigned) {
    r.fill = default_fill(v.type);
  }
  if (const nc_value* m = v.attr("missing_value")) {
    for (double x : m->numbers()) r.missing.push_back(stored(x));
  }

  const nc_value* sf = v.attr("scale_factor");
  const nc_value* ao = v.attr("add_offset");
  if (sf && sf->number()) {
    r.packed = r.has_scale = true;
    r.scale = *sf->number();
  }
  if (ao && ao->number()) {
    r.packed = r.has_offset = true;
    r.offset = *ao->number();
  }
  // valid_* are in stored units, unless the variable is packed and they have
  // the type of the unpacked values (the type of scale_factor or add_offset).
  const ntype unpacked_type = sf ? sf->type : ao ? ao->type : v.type;
  auto range_value = [&](const nc_value* a, size_t i, std::optional<double>& s, std::optional<double>& u) {
    if (!a || !a->number(i)) return;
    if (r.packed && a->type == unpacked_type && a->type != v.type) {
      u = *a->number(i);
    } else {
      s = integer_type(a->type) ? stored(*a->number(i)) : *a->number(i);
    }
  };
  const nc_value* vr = v.attr("valid_range");
  if (vr && vr->count() == 2) {
    range_value(vr, 0, r.vmin, r.vmin_unpacked);
    range_value(vr, 1, r.vmax, r.vmax_unpacked);
  } else {
    range_value(v.attr("valid_min"), 0, r.vmin, r.vmin_unpacked);
    range_value(v.attr("valid_max"), 0, r.vmax, r.vmax_unpacked);
  }
  return r;
}

void decode_field(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out) {
  const unsigned char* b = raw.bytes.data();
  switch (r.type) {
    case ntype::byte_:
      return r.is_unsigned ? decode_as<uint8_t>(r, b, p, out) : decode_as<int8_t>(r, b, p, out);
    case ntype::ubyte: return decode_as<uint8_t>(r, b, p, out);
    case ntype::short_:
      return r.is_unsigned ? decode_as<uint16_t>(r, b, p, out) : decode_as<int16_t>(r, b, p, out);
    case ntype::ushort: return decode_as<uint16_t>(r, b, p, out);
    case ntype::int_:
      return r.is_unsigned ? decode_as<uint32_t>(r, b, p, out) : decode_as<int32_t>(r, b, p, out);
    case ntype::uint: return decode_as<uint32_t>(r, b, p, out);
    case ntype::int64:
      return r.is_unsigned ? decode_as<uint64_t>(r, b, p, out) : decode_as<int64_t>(r, b, p, out);
    case ntype::uint64: return decode_as<uint64_t>(r, b, p, out);
    case ntype::float_: return decode_as<float>(r, b, p, out);
    case ntype::double_: return decode_as<double>(r, b, p, out);
    default: break;
  }
}

}  // namespace zolka::ncdriver
