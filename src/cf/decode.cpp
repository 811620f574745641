// Reading a field's stored values: which are missing (_FillValue, missing_value,
// valid_min/valid_max/valid_range, NaN), and the unpacking of the others
// (scale_factor, add_offset). Missing values are recognised on the stored
// numbers, before unpacking, and become 1.0E38 for the kernels. Decoding runs
// on the compute threads: one tight loop per type and kind of unpacking, over
// runs of consecutive columns, with every rule a comparison that cannot hold
// when the rule is absent.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base.h"
#include "cf.h"

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
#include <emmintrin.h>
#endif

namespace zolka::cf {

using ncio::nc_value;
using ncio::ntype;

// The one table of default fills: the NetCDF libraries' fill of each type.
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

namespace {

// as_unsigned: a stored signed integer read as the unsigned integer of the same bits.
double as_unsigned(double x, ntype t) {
  if (x >= 0) return x;
  return x + std::ldexp(1.0, static_cast<int>(8 * ncio::type_size(t)));
}

bool integer_type(ntype t) { return ncio::is_numeric(t) && t != ntype::float_ && t != ntype::double_; }

// load: one stored value, its bytes turned first when the slab holds them in
// the reverse of the machine's order.
template <class T, bool Rev>
inline T load(const unsigned char* p) {
  if constexpr (Rev && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U u;
    std::memcpy(&u, p, sizeof u);
    if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
    if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
    return std::bit_cast<T>(u);
  } else {
    T t;
    std::memcpy(&t, p, sizeof t);
    return t;
  }
}

// The rules as plain numbers for the loops: a test that does not apply is one
// no value can meet (bounds at infinity, NaN to compare with). Unpacking
// always multiplies and adds: by 1 and -0 when scale_factor or add_offset is
// absent, which leaves every number as it is (-0 included).
constexpr int max_equal = 4;  // missing values compared in the fast loops
struct tight_rules {
  double lo = -HUGE_VAL, hi = HUGE_VAL;    // stored range
  double ulo = -HUGE_VAL, uhi = HUGE_VAL;  // unpacked range
  double eq[max_equal] = {NAN, NAN, NAN, NAN};
  double scale = 1.0, offset = -0.0;
};

// value: the kernel number of stored x: missing when NaN, equal to a missing
// value, out of either range, or not finite once unpacked; else unpacked. The
// same results as the rules read one by one (decode_any), without a branch per
// rule. NEq: missing values compared (1 or 4); Range: valid ranges given;
// Unpack: scale_factor or add_offset given.
template <int NEq, bool Range, bool Unpack>
inline double value(double x, const tight_rules& f) {
  double y = x;
  if constexpr (Unpack) y = y * f.scale + f.offset;
  bool miss = x == f.eq[0];
  if constexpr (NEq > 1) miss = miss | (x == f.eq[1]) | (x == f.eq[2]) | (x == f.eq[3]);
  if constexpr (Range) miss = miss | (x < f.lo) | (x > f.hi) | (y < f.ulo) | (y > f.uhi);
  miss = miss | !(std::fabs(y) <= std::numeric_limits<double>::max());
  return miss ? spval : y;
}

#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
// The same two at a time. Ordered comparisons are false where either side is
// NaN, as the scalar ones are.
struct wide_rules {
  __m128d lo, hi, ulo, uhi, e0, e1, e2, e3, scale, offset, top, sp, sign;
  explicit wide_rules(const tight_rules& f)
      : lo(_mm_set1_pd(f.lo)), hi(_mm_set1_pd(f.hi)), ulo(_mm_set1_pd(f.ulo)), uhi(_mm_set1_pd(f.uhi)),
        e0(_mm_set1_pd(f.eq[0])), e1(_mm_set1_pd(f.eq[1])), e2(_mm_set1_pd(f.eq[2])), e3(_mm_set1_pd(f.eq[3])),
        scale(_mm_set1_pd(f.scale)), offset(_mm_set1_pd(f.offset)),
        top(_mm_set1_pd(std::numeric_limits<double>::max())), sp(_mm_set1_pd(spval)), sign(_mm_set1_pd(-0.0)) {}
};

template <int NEq, bool Range, bool Unpack>
inline __m128d value2(__m128d x, const wide_rules& f) {
  __m128d y = x;
  if constexpr (Unpack) y = _mm_add_pd(_mm_mul_pd(y, f.scale), f.offset);
  __m128d miss = _mm_cmpeq_pd(x, f.e0);
  if constexpr (NEq > 1) {
    miss = _mm_or_pd(miss, _mm_or_pd(_mm_cmpeq_pd(x, f.e1), _mm_or_pd(_mm_cmpeq_pd(x, f.e2), _mm_cmpeq_pd(x, f.e3))));
  }
  if constexpr (Range) {
    miss = _mm_or_pd(miss, _mm_or_pd(_mm_cmplt_pd(x, f.lo), _mm_cmpgt_pd(x, f.hi)));
    miss = _mm_or_pd(miss, _mm_or_pd(_mm_cmplt_pd(y, f.ulo), _mm_cmpgt_pd(y, f.uhi)));
  }
  // Finite and not missing: kept; else 1.0E38.
  const __m128d keep = _mm_andnot_pd(miss, _mm_cmple_pd(_mm_andnot_pd(f.sign, y), f.top));
  return _mm_or_pd(_mm_and_pd(keep, y), _mm_andnot_pd(keep, f.sp));
}

// Byte turns of 16-, 32- and 64-bit lanes.
inline __m128i turn16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
inline __m128i turn32(__m128i v) {
  v = turn16(v);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}
inline __m128i turn64(__m128i v) {
  v = turn16(v);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
}

// load4: four stored values as two pairs of doubles (exact conversions, as
// static_cast gives), for the types that have one.
template <class T, bool Rev>
constexpr bool has_load4 = std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, int16_t> ||
                           std::is_same_v<T, uint16_t>;

template <class T, bool Rev>
inline void load4(const unsigned char* p, __m128d& a, __m128d& b) {
  if constexpr (std::is_same_v<T, float>) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Rev) v = turn32(v);
    const __m128 f = _mm_castsi128_ps(v);
    a = _mm_cvtps_pd(f);
    b = _mm_cvtps_pd(_mm_movehl_ps(f, f));
  } else if constexpr (std::is_same_v<T, double>) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if constexpr (Rev) {
      v0 = turn64(v0);
      v1 = turn64(v1);
    }
    a = _mm_castsi128_pd(v0);
    b = _mm_castsi128_pd(v1);
  } else {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if constexpr (Rev) v = turn16(v);
    const __m128i w = std::is_same_v<T, int16_t> ? _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)
                                                 : _mm_unpacklo_epi16(v, _mm_setzero_si128());
    a = _mm_cvtepi32_pd(w);
    b = _mm_cvtepi32_pd(_mm_shuffle_epi32(w, 0x0E));
  }
}
#endif

// Up to this many runs of consecutive columns make a row (the column turn
// splits a row in two); more, or columns apart, are gathered one by one.
constexpr int max_runs = 4;
struct column_runs {
  int n = 0;                 // 0: gather by p.col
  size_t from[max_runs]{};   // first slab offset of each run
  size_t at[max_runs]{};     // its first kernel column
  size_t len[max_runs]{};
};
column_runs runs_of(const placement& p) {
  column_runs c;
  const size_t n = static_cast<size_t>(p.ilg);
  size_t i = 0;
  while (i < n) {
    if (c.n == max_runs) return column_runs{};
    size_t e = i + 1;
    while (e < n && p.col[e] == p.col[e - 1] + 1) ++e;
    c.from[c.n] = p.col[i];
    c.at[c.n] = i;
    c.len[c.n] = e - i;
    ++c.n;
    i = e;
  }
  return c;
}

// run: len consecutive stored values from s into d.
template <class T, bool Rev, int NEq, bool Range, bool Unpack>
inline void run(const unsigned char* s, double* d, size_t len, const tight_rules& f) {
  size_t i = 0;
#if defined(__SSE2__) && !defined(ZOLKA_NO_SIMD)
  if constexpr (has_load4<T, Rev>) {
    const wide_rules w(f);
    for (; i + 4 <= len; i += 4) {
      __m128d a, b;
      load4<T, Rev>(s + i * sizeof(T), a, b);
      _mm_storeu_pd(d + i, value2<NEq, Range, Unpack>(a, w));
      _mm_storeu_pd(d + i + 2, value2<NEq, Range, Unpack>(b, w));
    }
  }
#endif
  for (; i < len; ++i) d[i] = value<NEq, Range, Unpack>(static_cast<double>(load<T, Rev>(s + i * sizeof(T))), f);
}

// The rows decoded: those of the runs that lie in j0..j1-1.
struct row_choice {
  std::span<const std::pair<int64_t, int64_t>> runs;
  int64_t j0, j1;
  template <class F>
  void each(F f) const {
    for (const auto& [a, e] : runs) {
      for (int64_t j = std::max(a, j0); j < std::min(e, j1); ++j) f(j);
    }
  }
};

template <class T, bool Rev, int NEq, bool Range, bool Unpack>
void decode_tight(const tight_rules& f, const unsigned char* bytes, const placement& p, const column_runs& c,
                  std::span<double> out, const row_choice& rows) {
  const size_t ilg = static_cast<size_t>(p.ilg);
  rows.each([&](int64_t j) {
    const unsigned char* row = bytes + p.row[static_cast<size_t>(j)] * sizeof(T);
    double* o = out.data() + static_cast<size_t>(j) * ilg;
    if (c.n > 0) {
      for (int q = 0; q < c.n; ++q)
        run<T, Rev, NEq, Range, Unpack>(row + c.from[q] * sizeof(T), o + c.at[q], c.len[q], f);
    } else {
      for (size_t i = 0; i < ilg; ++i)
        o[i] = value<NEq, Range, Unpack>(static_cast<double>(load<T, Rev>(row + p.col[i] * sizeof(T))), f);
    }
  });
}

// decode_any: any number of missing values, compared one by one.
template <class T, bool Rev>
void decode_any(const value_rules& r, const unsigned char* bytes, const placement& p, std::span<double> out,
                const row_choice& rows) {
  const bool has_fill = r.fill.has_value();
  const double fill = has_fill ? *r.fill : 0.0;
  const bool range = r.vmin || r.vmax;
  const double lo = r.vmin ? *r.vmin : -HUGE_VAL, hi = r.vmax ? *r.vmax : HUGE_VAL;
  const bool urange = r.vmin_unpacked || r.vmax_unpacked;
  const double ulo = r.vmin_unpacked ? *r.vmin_unpacked : -HUGE_VAL;
  const double uhi = r.vmax_unpacked ? *r.vmax_unpacked : HUGE_VAL;
  const double scale = r.has_scale ? r.scale : 1.0, offset = r.has_offset ? r.offset : 0.0;
  rows.each([&](int64_t j) {
    const unsigned char* row = bytes + p.row[static_cast<size_t>(j)] * sizeof(T);
    size_t k = static_cast<size_t>(j * p.ilg);
    for (int64_t i = 0; i < p.ilg; ++i, ++k) {
      const double x = static_cast<double>(load<T, Rev>(row + p.col[static_cast<size_t>(i)] * sizeof(T)));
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
  });
}

template <class T, bool Rev>
void decode_as(const value_rules& r, const unsigned char* bytes, const placement& p, std::span<double> out,
               const row_choice& rows) {
  // The missing values, each once.
  double eq[max_equal];
  int neq = 0;
  auto add = [&](double m) {
    for (int q = 0; q < neq; ++q) {
      if (eq[q] == m) return true;
    }
    if (neq == max_equal) return false;
    eq[neq++] = m;
    return true;
  };
  bool fits = !r.fill || add(*r.fill);
  for (double m : r.missing) fits = fits && add(m);
  if (!fits) return decode_any<T, Rev>(r, bytes, p, out, rows);
  tight_rules f;
  for (int q = 0; q < neq; ++q) f.eq[q] = eq[q];
  const bool range = r.vmin || r.vmax || (r.packed && (r.vmin_unpacked || r.vmax_unpacked));
  if (r.vmin) f.lo = *r.vmin;
  if (r.vmax) f.hi = *r.vmax;
  if (r.packed) {
    if (r.vmin_unpacked) f.ulo = *r.vmin_unpacked;
    if (r.vmax_unpacked) f.uhi = *r.vmax_unpacked;
    if (r.has_scale) f.scale = r.scale;
    if (r.has_offset) f.offset = r.offset;
  }
  const column_runs c = runs_of(p);
  const int k = (neq > 1 ? 4 : 0) + (range ? 2 : 0) + (r.packed ? 1 : 0);
  switch (k) {
    case 0: return decode_tight<T, Rev, 1, false, false>(f, bytes, p, c, out, rows);
    case 1: return decode_tight<T, Rev, 1, false, true>(f, bytes, p, c, out, rows);
    case 2: return decode_tight<T, Rev, 1, true, false>(f, bytes, p, c, out, rows);
    case 3: return decode_tight<T, Rev, 1, true, true>(f, bytes, p, c, out, rows);
    case 4: return decode_tight<T, Rev, 4, false, false>(f, bytes, p, c, out, rows);
    case 5: return decode_tight<T, Rev, 4, false, true>(f, bytes, p, c, out, rows);
    case 6: return decode_tight<T, Rev, 4, true, false>(f, bytes, p, c, out, rows);
    default: return decode_tight<T, Rev, 4, true, true>(f, bytes, p, c, out, rows);
  }
}

template <class T>
void decode_type(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out,
                 const row_choice& rows) {
  if (raw.reversed) return decode_as<T, true>(r, raw.data(), p, out, rows);
  decode_as<T, false>(r, raw.data(), p, out, rows);
}

}  // namespace

value_rules rules_of(const ds_var& v, const std::string& file) {
  value_rules r;
  r.type = v.type;
  if (!ncio::is_numeric(v.type)) {
    throw input_error(file, v.name, std::string("values of type ") + ncio::type_name(v.type) +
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
  decode_rows(r, raw, p, out, 0, p.ilat);
}

void decode_rows(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out,
                 int64_t j0, int64_t j1) {
  const std::pair<int64_t, int64_t> all{0, p.ilat};
  decode_rows(r, raw, p, out, std::span(&all, 1), j0, j1);
}

void decode_rows(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out,
                 std::span<const std::pair<int64_t, int64_t>> runs, int64_t j0, int64_t j1) {
  const row_choice rows{runs, j0, j1};
  switch (r.type) {
    case ntype::byte_:
      return r.is_unsigned ? decode_type<uint8_t>(r, raw, p, out, rows) : decode_type<int8_t>(r, raw, p, out, rows);
    case ntype::ubyte: return decode_type<uint8_t>(r, raw, p, out, rows);
    case ntype::short_:
      return r.is_unsigned ? decode_type<uint16_t>(r, raw, p, out, rows) : decode_type<int16_t>(r, raw, p, out, rows);
    case ntype::ushort: return decode_type<uint16_t>(r, raw, p, out, rows);
    case ntype::int_:
      return r.is_unsigned ? decode_type<uint32_t>(r, raw, p, out, rows) : decode_type<int32_t>(r, raw, p, out, rows);
    case ntype::uint: return decode_type<uint32_t>(r, raw, p, out, rows);
    case ntype::int64:
      return r.is_unsigned ? decode_type<uint64_t>(r, raw, p, out, rows) : decode_type<int64_t>(r, raw, p, out, rows);
    case ntype::uint64: return decode_type<uint64_t>(r, raw, p, out, rows);
    case ntype::float_: return decode_type<float>(r, raw, p, out, rows);
    case ntype::double_: return decode_type<double>(r, raw, p, out, rows);
    default: break;
  }
}

}  // namespace zolka::cf
