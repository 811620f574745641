// Grid description texts: reading "key = value" descriptions of lonlat and
// Gaussian grids, and writing what was detected in the same form.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "gridform.h"

namespace zolka {

namespace {

// Two counts at this limit multiply to 10^14, well inside int64_t.
constexpr int64_t max_axis = 10'000'000;

// Words of the text: comments (# to the end of the line) dropped, '=' a word
// of its own.
std::vector<std::string> words(std::string_view text) {
  // Line ends separate words just as blanks and commas do, so the structure rests on '=' alone:
  // "xvals = 0,90" gives the words "xvals", "=", "0" and "90".
  std::vector<std::string> w;
  std::string cur;
  bool comment = false;
  // Skipping an empty word lets separators follow one another, as in ", ", without leaving blank
  // values in a list.
  auto flush = [&] {
    if (!cur.empty()) w.push_back(cur);
    cur.clear();
  };
  for (const char c : text) {
    // The flag is cleared before it is tested, so the line end that closes a comment is still
    // handled below as a separator.
    if (c == '\n' || c == '\r') comment = false;
    if (comment) continue;
    // The word before the # is kept: "10#x" yields "10".
    if (c == '#') {
      flush();
      comment = true;
    } else if (c == '=') {
      flush();
      w.emplace_back("=");
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',') {
      flush();
    } else {
      cur += c;
    }
  }
  // A text that ends without a newline still has its last word in cur.
  flush();
  return w;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string unquote(const std::string& s) {
  // Only a matching pair around the whole word is taken off. Quotes do not hold words together,
  // since words() has already split the text at blanks.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// Keys that describe names and units only.
bool ignored_key(const std::string& k) {
  // These keys are accepted but their values are not read, so they may hold several words. The
  // last lines griddes_text writes, lat_order to lon_bounds, are among them, which lets its output
  // be read back.
  static const char* const keys[] = {"xname", "yname", "xlongname", "ylongname", "xunits", "yunits",
                                     "xdimname", "ydimname", "datatype", "scanningmode", "lat_order",
                                     "cyclic", "lat_bounds", "lon_bounds", "xstdname", "ystdname"};
  return std::find(std::begin(keys), std::end(keys), k) != std::end(keys);
}

bool used_key(const std::string& k) {
  // gridsize, np and numlpe set nothing in the grid; parse_grid_description only compares them
  // with the sizes found.
  static const char* const keys[] = {"gridtype", "gridsize", "xsize", "ysize", "xfirst", "xinc", "yfirst",
                                     "yinc", "xvals", "yvals", "xbounds", "ybounds", "np", "numlpe"};
  return std::find(std::begin(keys), std::end(keys), k) != std::end(keys);
}

// Holds each key in lower case with its value words still as text. The constructor checks the key
// = value structure, while numbers are converted and checked when an accessor asks for them. The
// accessors look keys up with at(), which throws std::out_of_range rather than grid_error for a
// missing key, so callers ask has() first.
class description {
 public:
  description(std::string_view text, std::string who) : who_(std::move(who)) {
    const std::vector<std::string> w = words(text);
    size_t i = 0;
    while (i < w.size()) {
      // Each round starts at a key, so the word here must not be "=" and the next one must be.
      if (w[i] == "=" || i + 1 >= w.size() || w[i + 1] != "=")
        throw grid_error(who_ + ": '" + w[i] + "' where a key = value line was expected");
      const std::string key = lower(w[i]);
      if (!used_key(key) && !ignored_key(key))
        throw grid_error(who_ + ": unknown key '" + w[i] + "'; the keys are gridtype, gridsize, xsize, ysize, xfirst, "
                         "xinc, yfirst, yinc, xvals, yvals, xbounds, ybounds and np");
      // The comparison is on the lowered key, so "XSIZE" and "xsize" count as the same one.
      if (kv_.count(key)) throw grid_error(who_ + ": key '" + key + "' given twice");
      // The entry is made even when no value follows: has() is then true, and the empty list is
      // refused by one() or reals().
      std::vector<std::string>& vals = kv_[key];
      // Values run up to the next word that has "=" after it. In "xsize = 4 ysize = 2" the first
      // key takes "4" and stops at "ysize", so several keys may share a line and a list may span
      // many.
      size_t j = i + 2;
      while (j < w.size() && w[j] != "=" && !(j + 1 < w.size() && w[j + 1] == "=")) vals.push_back(w[j++]);
      i = j;
    }
  }

  bool has(const std::string& k) const { return kv_.count(k) != 0; }

  std::string word(const std::string& k) const { return unquote(one(k)); }

  int64_t count(const std::string& k) const {
    const std::string t = one(k);
    int64_t v = 0;
    // The whole word must be used up, so "12x" and "1.5" are refused; a number too large for
    // int64_t shows in ec.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < 1 || v > max_axis)
      throw grid_error(who_ + ": " + k + " '" + t + "' is not a count from 1 to " + std::to_string(max_axis));
    return v;
  }

  double real(const std::string& k) const { return number(k, one(k)); }

  std::vector<double> reals(const std::string& k) const {
    const std::vector<std::string>& t = kv_.at(k);
    if (t.empty()) throw grid_error(who_ + ": " + k + " has no values");
    std::vector<double> v;
    v.reserve(t.size());
    for (const std::string& s : t) v.push_back(number(k, s));
    return v;
  }

  // The size a key gives, checked against the length of the list that may come with it.
  std::optional<int64_t> size_of(const std::string& size_key, const std::string& list_key) const {
    // Stays empty when neither key is given. A list alone supplies the size: "xvals = 0 90 180
    // 270" gives 4.
    std::optional<int64_t> n;
    if (has(size_key)) n = count(size_key);
    if (has(list_key)) {
      const int64_t m = static_cast<int64_t>(kv_.at(list_key).size());
      if (n && *n != m)
        throw grid_error(who_ + ": " + size_key + " is " + std::to_string(*n) + " but " + list_key + " holds " +
                         std::to_string(m) + " values");
      n = m;
    }
    return n;
  }

  const std::string& who() const { return who_; }

 private:
  std::string one(const std::string& k) const {
    const std::vector<std::string>& t = kv_.at(k);
    if (t.size() != 1)
      throw grid_error(who_ + ": " + k + " takes one value, not " + std::to_string(t.size()));
    return t[0];
  }
  double number(const std::string& k, const std::string& t) const {
    double v = 0;
    // from_chars reads "inf" and "nan" as numbers, hence the isfinite test. It ignores the locale,
    // so the decimal sign is a point everywhere.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
      throw grid_error(who_ + ": " + k + " value '" + t + "' is not a number");
    return v;
  }

  std::string who_;
  std::map<std::string, std::vector<std::string>> kv_;
};

// The n values first, first + step, ... as the record program forms longitudes.
std::vector<double> steps(int64_t n, double first, double step) {
  std::vector<double> v(static_cast<size_t>(n));
  // Multiplying by the index, instead of adding step again and again, keeps rounding errors from
  // piling up along the axis.
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<double>(i) * step + first;
  return v;
}

// Values ten to a line after "key =".
void list_lines(std::string& out, const char* key, std::span<const double> v) {
  out += key;
  out += " =";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && i % 10 == 0) out += "\n       ";
    out += ' ' + gridform::num(v[i]);
  }
  out += '\n';
}

}  // namespace

hgrid parse_grid_description(std::string_view contents, std::string_view name_for_errors, gauss_lats lats) {
  const description d(contents, "grid description '" + std::string(name_for_errors) + "'");
  const std::string& who = d.who();
  if (!d.has("gridtype")) throw grid_error(who + ": no gridtype (lonlat or gaussian)");
  const std::string type = lower(d.word("gridtype"));
  if (type != "lonlat" && type != "gaussian")
    throw grid_error(who + ": gridtype '" + type + "' is not supported (lonlat or gaussian)");
  const bool gaussian = type == "gaussian";

  const std::optional<int64_t> nx = d.size_of("xsize", "xvals");
  const std::optional<int64_t> ny = d.size_of("ysize", "yvals");
  if (!nx) throw grid_error(who + ": no xsize");
  if (!ny) throw grid_error(who + ": no ysize");
  if (d.has("gridsize") && d.count("gridsize") != *nx * *ny)
    throw grid_error(who + ": gridsize is not xsize * ysize (" + std::to_string(*nx * *ny) + ")");

  hgrid g;
  // axis_in holds only spans, so these vectors, like x and y below, must outlive the calls that
  // form the axes.
  std::vector<double> xb, yb;
  if (d.has("xbounds")) xb = d.reals("xbounds");
  if (d.has("ybounds")) yb = d.reals("ybounds");

  // Longitudes: listed, or from xfirst (default 0) in steps of xinc (default 360 / xsize).
  std::vector<double> x;
  // Stays 0 when the longitudes are listed, which tells set_lon_axis that no spacing was given.
  double xinc = 0;
  if (d.has("xvals")) {
    x = d.reals("xvals");
  } else {
    xinc = d.has("xinc") ? d.real("xinc") : 360.0 / static_cast<double>(*nx);
    if (!(xinc > 0)) throw grid_error(who + ": xinc must be positive");
    x = steps(*nx, d.has("xfirst") ? d.real("xfirst") : 0.0, xinc);
  }
  // The false admits regional grids, which detect_grid refuses.
  gridform::set_lon_axis(g, {x, xb, who, who + ", xbounds", "grid description"}, false, xinc);

  // Latitudes: listed, from yfirst in steps of yinc, or the Gaussian ones.
  std::vector<double> y;
  if (d.has("yvals")) {
    y = d.reals("yvals");
  } else if (gaussian) {
    if (*ny % 2 != 0) throw grid_error(who + ": a Gaussian grid has an even ysize");
    if (*ny >= 10000) throw grid_error(who + ": a Gaussian grid has fewer than 10000 latitudes");
    // These come south to north, so the default order needs the reversal below. Only the sign of
    // yfirst counts here; its value is not compared with the latitudes.
    y = gridform::gaussian_lats(*ny, lats);
    // North to south unless yfirst says otherwise.
    if (!(d.has("yfirst") && d.real("yfirst") < 0)) std::reverse(y.begin(), y.end());
  } else {
    if (!d.has("yfirst") || !d.has("yinc")) throw grid_error(who + ": no yvals, nor yfirst and yinc");
    const double yinc = d.real("yinc");
    if (yinc == 0) throw grid_error(who + ": yinc must not be 0");
    // A negative yinc gives rows north to south: ysize 3, yfirst 90 and yinc -90 make 90, 0, -90.
    y = steps(*ny, d.real("yfirst"), yinc);
  }
  gridform::set_lat_axis(g, {y, yb, who, who + ", ybounds", "grid description"}, gaussian, lats);
  if (gaussian) {
    // A warning is expected to open with who and ": ", which substr cuts off because this message
    // already starts that way.
    if (g.kind != grid_kind::gaussian)
      throw grid_error(who + ": yvals are not the Gaussian latitudes of N" + std::to_string(*ny / 2) +
                       (g.warnings.empty() ? "" : " (" + g.warnings.back().substr(who.size() + 2) + ")"));
    g.warnings.clear();
    for (const char* k : {"np", "numlpe"})
      if (d.has(k) && d.count(k) != g.gauss_n)
        throw grid_error(who + ": " + k + " is not ysize / 2 (" + std::to_string(g.gauss_n) + ")");
  }
  return g;
}

std::string griddes_text(const hgrid& g) {
  using gridform::num;
  std::string out;
  out += std::string("gridtype = ") + (g.kind == grid_kind::gaussian ? "gaussian" : "lonlat") + "\n";
  // Columns are counted with ncol, a repeated last one included, so that gridsize equals xsize *
  // ysize when the text is read back.
  out += "gridsize = " + std::to_string(g.ncol * g.nlat) + "\n";
  out += "xsize = " + std::to_string(g.ncol) + "\n";
  out += "ysize = " + std::to_string(g.nlat) + "\n";
  if (g.kind == grid_kind::gaussian) out += "np = " + std::to_string(g.gauss_n) + "\n";
  out += "xfirst = " + num(g.lon.front()) + "\n";
  // A dx of 0 marks unequal spacing, which only the full list can carry.
  if (g.dx > 0) {
    out += "xinc = " + num(g.dx) + "\n";
  } else {
    list_lines(out, "xvals", g.lon);
  }
  // g.lat runs south to north whatever the file's order, so the first latitude of a north-to-south
  // file is the last one stored.
  const double yfirst = g.north_to_south ? g.lat.back() : g.lat.front();
  // Exact roots can be formed again from ysize and the sign of yfirst. The record program's
  // latitudes are listed instead, since reading with the default lats would otherwise put the
  // exact roots in their place.
  if (g.kind == grid_kind::gaussian && !g.record_lats) {
    out += "yfirst = " + num(yfirst) + "\n";
  } else if (g.kind == grid_kind::regular) {
    out += "yfirst = " + num(yfirst) + "\n";
    // The sign carries the row order, as lat_order is ignored on reading.
    out += "yinc = " + num(g.north_to_south ? -g.dy : g.dy) + "\n";
  } else {
    std::vector<double> y = g.lat;
    if (g.north_to_south) std::reverse(y.begin(), y.end());
    list_lines(out, "yvals", y);
  }
  out += std::string("lat_order = ") + (g.north_to_south ? "north_to_south" : "south_to_north") + "\n";
  out += std::string("cyclic = ") + (g.global ? "yes" : "no") + "\n";
  out += "lat_bounds = " + g.lat_bounds_source + "\n";
  out += "lon_bounds = " + g.lon_bounds_source + "\n";
  return out;
}

}  // namespace zolka
