// Types and values: sizes and names of the external types, attribute values
// held as their bytes, and numbers read back from them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ncio.h"

namespace zolka::ncio {

// The base class is initialised before the members, so the message is built from file, var and
// reason while they still hold their text; the moves come after. With file "a.nc", var "T" and
// reason "bad" what() is "a.nc: variable 'T': bad"; with an empty var it is "a.nc: bad".
nc_error::nc_error(std::string file, std::string var, std::string reason)
    : std::runtime_error(file + ": " + (var.empty() ? std::string() : "variable '" + var + "': ") + reason),
      file_(std::move(file)),
      var_(std::move(var)),
      reason_(std::move(reason)) {}

size_t type_size(ntype t) {
  switch (t) {
    case ntype::byte_: case ntype::char_: case ntype::ubyte: return 1;
    case ntype::short_: case ntype::ushort: return 2;
    case ntype::int_: case ntype::float_: case ntype::uint: return 4;
    case ntype::double_: case ntype::int64: case ntype::uint64: return 8;
    case ntype::string: return sizeof(char*);
  }
  // A type number cast from outside the enumeration, such as 13, matches no case and ends here;
  // is_numeric and nc_value::count rely on this 0.
  return 0;
}

const char* type_name(ntype t) {
  switch (t) {
    case ntype::byte_: return "byte";
    case ntype::char_: return "char";
    case ntype::short_: return "short";
    case ntype::int_: return "int";
    case ntype::float_: return "float";
    case ntype::double_: return "double";
    case ntype::ubyte: return "ubyte";
    case ntype::ushort: return "ushort";
    case ntype::uint: return "uint";
    case ntype::int64: return "int64";
    case ntype::uint64: return "uint64";
    case ntype::string: return "string";
  }
  return "user-defined";
}

// The size test is what rejects user-defined types, since they are neither char_ nor string.
bool is_numeric(ntype t) { return t != ntype::char_ && t != ntype::string && type_size(t) != 0; }

// Rests on the enumerators' numbers: the classic types are exactly 1 to 6, so renumbering ntype
// would break it.
bool classic_type(ntype t) {
  const int n = static_cast<int>(t);
  return n >= 1 && n <= 6;
}

const char* format_name(nc_format f) {
  switch (f) {
    case nc_format::classic: return "nc";
    case nc_format::offset64: return "nc2";
    case nc_format::cdf5: return "nc5";
    case nc_format::netcdf4: return "nc4";
    case nc_format::netcdf4_classic: return "nc4c";
  }
  return "?";
}

namespace {

// Copies through memcpy because p points into a byte buffer that need not be aligned for T;
// sizeof(T) bytes must be readable there.
template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Expects native byte order, so number_at turns reversed values first. The 64-bit integers round
// to the nearest double once they pass 2^53 in magnitude.
double number_of(ntype t, const unsigned char* p) {
  switch (t) {
    case ntype::byte_: return load<int8_t>(p);
    case ntype::ubyte: return load<uint8_t>(p);
    case ntype::short_: return load<int16_t>(p);
    case ntype::ushort: return load<uint16_t>(p);
    case ntype::int_: return load<int32_t>(p);
    case ntype::uint: return load<uint32_t>(p);
    case ntype::int64: return static_cast<double>(load<int64_t>(p));
    case ntype::uint64: return static_cast<double>(load<uint64_t>(p));
    case ntype::float_: return load<float>(p);
    case ntype::double_: return load<double>(p);
    default: return 0.0;
  }
}

// cast_to: v converted to an integer type of range [lo, hi], as a C cast would
// for values in range; NaN and values beyond the range saturate (a C cast would
// be undefined there).
template <class T>
T cast_to(double v) {
  // NaN compares false with everything, so without this test it would pass both range checks and
  // reach the cast.
  if (std::isnan(v)) return T(0);
  if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  // The comparison must include equality: the int64_t maximum rounds up to 2^63 as a double, which
  // the cast below cannot represent. For int8_t, 300 gives 127 and -1.9 gives -1.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// to_float: the nearest float; beyond the float range an infinity of the sign.
float to_float(double x) {
  // NaN fails both comparisons and goes through the cast as NaN.
  constexpr double top = std::numeric_limits<float>::max();
  if (x > top) return std::numeric_limits<float>::infinity();
  if (x < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

template <class T>
void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// The index is not checked, so i must be below s.count. data() picks the mapped bytes or the
// slab's own.
double number_at(const nc_slab& s, size_t i) {
  const size_t sz = type_size(s.type);
  const unsigned char* p = s.data() + i * sz;
  if (!s.reversed || sz > 8) return number_of(s.type, p);
  unsigned char b[8];
  // Turns the value in a local copy, leaving the slab as it was. A reversed short stored as 01 02
  // on a little-endian machine becomes 02 01 and loads as 258.
  for (size_t k = 0; k < sz; ++k) b[k] = p[sz - 1 - k];
  return number_of(s.type, b);
}

size_t nc_value::count() const {
  if (type == ntype::char_) return text.size();
  if (type == ntype::string) return strings.size();
  const size_t sz = type_size(type);
  // A size of 0 would divide by zero, so a user-defined type counts as empty; leftover bytes short
  // of a whole value are not counted.
  return sz ? bytes.size() / sz : 0;
}

std::optional<double> nc_value::number(size_t i) const {
  if (!is_numeric(type) || i >= count()) return std::nullopt;
  return number_of(type, bytes.data() + i * type_size(type));
}

std::vector<double> nc_value::numbers() const {
  std::vector<double> v;
  if (!is_numeric(type)) return v;
  // The type is numeric and i stays below count(), so number(i) holds a value each time it is
  // dereferenced.
  for (size_t i = 0; i < count(); ++i) v.push_back(*number(i));
  return v;
}

// An empty string list gives an empty text, not nullopt. Strings that themselves contain newlines
// cannot be told apart again after joining.
std::optional<std::string> nc_value::as_text() const {
  if (type == ntype::char_) return text;
  if (type != ntype::string) return std::nullopt;
  std::string s;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i) s += '\n';
    s += strings[i];
  }
  return s;
}

nc_value nc_value::of_text(std::string s) {
  nc_value v;
  v.type = ntype::char_;
  v.text = std::move(s);
  return v;
}

nc_value nc_value::of_strings(std::vector<std::string> s) {
  nc_value v;
  v.type = ntype::string;
  v.strings = std::move(s);
  return v;
}

// For a numeric t the result holds vals.size() values in native order. Converting 1.9 and 40000 to
// short_ gives four bytes holding 1 and 32767, because cast_to truncates and saturates.
nc_value nc_value::of_numbers(ntype t, std::span<const double> vals) {
  nc_value v;
  v.type = t;
  const size_t sz = type_size(t);
  v.bytes.resize(vals.size() * sz);
  for (size_t i = 0; i < vals.size(); ++i) {
    unsigned char* p = v.bytes.data() + i * sz;
    const double x = vals[i];
    switch (t) {
      case ntype::byte_: store(p, cast_to<int8_t>(x)); break;
      case ntype::ubyte: store(p, cast_to<uint8_t>(x)); break;
      case ntype::short_: store(p, cast_to<int16_t>(x)); break;
      case ntype::ushort: store(p, cast_to<uint16_t>(x)); break;
      case ntype::int_: store(p, cast_to<int32_t>(x)); break;
      case ntype::uint: store(p, cast_to<uint32_t>(x)); break;
      case ntype::int64: store(p, cast_to<int64_t>(x)); break;
      case ntype::uint64: store(p, cast_to<uint64_t>(x)); break;
      // Uses to_float, not cast_to, so a value too large becomes an infinity instead of the
      // largest float, and NaN is kept instead of becoming 0.
      case ntype::float_: store(p, to_float(x)); break;
      case ntype::double_: store(p, x); break;
      default: break;
    }
  }
  return v;
}

}  // namespace zolka::ncio
