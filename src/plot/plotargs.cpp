// The command line of `zolka-nc plot`.
#include <charconv>
#include <cmath>

#include "plot.h"

namespace zolka {

namespace {

// The whole text must be the number: "3x" stops before the end and is refused, as is a value too
// large for int64_t. Negative numbers pass, so the caller checks the lower bound.
bool parse_count(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size();
}

bool parse_real(std::string_view s, double& v) {
  // std::from_chars does not accept a leading plus, so it is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars also reads "inf" and "nan"; the finite test refuses them.
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

// split_pair: "A,B" into A and B, both not empty.
bool split_pair(std::string_view s, std::string_view& a, std::string_view& b) {
  // Exactly one comma is allowed, so "a,b,c" fails. The results are views into s and live no
  // longer than its text.
  size_t c = s.find(',');
  if (c == std::string_view::npos || s.find(',', c + 1) != std::string_view::npos) return false;
  a = s.substr(0, c);
  b = s.substr(c + 1);
  return !a.empty() && !b.empty();
}

}  // namespace

std::string plot_usage() {
  return "Usage: zolka-nc plot FILE [--var NAME | --uv U,V] [--time K] [--level K] [--record K]\n"
         "                      [--grid GRID [--grid GRID]] [--range MIN,MAX] -o OUT.png\n"
         "       zolka-nc plot IN OUT [same options] -o OUT.png\n"
         "One field of FILE on a latitude-longitude map; with two files, the input, the\n"
         "output and their difference (the output minus the input sampled bilinearly at\n"
         "the output points) side by side. A record file needs --grid (given once, it\n"
         "applies to every record file; twice, the first names IN's grid and the second\n"
         "OUT's); --record counts its fields from 1. --time and --level count from 1.\n";
}

// Reads the arguments in one pass, checking each value where it appears. Rules that join several
// options wait until after the loop, since options and files may come in any order.
plot_options parse_plot_args(std::span<const std::string_view> args) {
  plot_options o;
  bool var_given = false, uv_given = false;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string_view a = args[k];
    // An empty argument and a lone "-" are taken as file names.
    if (a.size() < 2 || a.front() != '-') {
      o.files.emplace_back(a);
      continue;
    }
    std::string_view name = a, value;
    bool has_value = false;
    // Only long options split at "=", and at the first one: "--var=a=b" gives the value "a=b".
    // "-o=x" stays whole and is then unknown.
    if (size_t eq = a.find('='); a.starts_with("--") && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    static constexpr std::string_view known[] = {"--var", "--uv",   "--time", "--level",
                                                 "--record", "--grid", "--range", "-o"};
    bool is_known = false;
    // Names must match exactly; abbreviations are not accepted.
    for (std::string_view n : known) is_known = is_known || n == name;
    if (!is_known) throw plot_error("plot: unknown option " + std::string(a) + " (see zolka-nc plot --help)");
    if (!has_value) {
      if (k + 1 >= args.size()) throw plot_error("plot: " + std::string(name) + " needs a value");
      // The next argument is taken whatever it starts with, so "--range -5,5" works. Advancing k
      // keeps it from being read again as an option or a file.
      value = args[++k];
    }
    const std::string shown = std::string(name) + " " + std::string(value);
    if (name == "--var") {
      if (value.empty()) throw plot_error("plot: --var needs a variable name");
      o.var = value;
      var_given = true;
    } else if (name == "--uv") {
      std::string_view u, v;
      if (!split_pair(value, u, v)) throw plot_error("plot: " + shown + ": expected two names, U,V");
      o.u_name = u;
      o.v_name = v;
      uv_given = true;
    } else if (name == "--time" || name == "--level" || name == "--record") {
      int64_t n = 0;
      // The failed parse is tested first, so n is compared only when it holds a number.
      if (!parse_count(value, n) || n < 1) throw plot_error("plot: " + shown + ": expected a count from 1");
      if (name == "--time") {
        o.time = n;
        o.time_given = true;
      } else if (name == "--level") {
        o.level = n;
        o.level_given = true;
      } else {
        o.record = n;
        o.record_given = true;
      }
    } else if (name == "--grid") {
      if (value.empty()) throw plot_error("plot: --grid needs a grid");
      // The limit here is two in all; whether two fit the number of files is known only after the
      // loop.
      if (o.grids.size() == 2) throw plot_error("plot: --grid given more than twice (once per file at most)");
      o.grids.emplace_back(value);
    } else if (name == "--range") {
      std::string_view a1, a2;
      double lo = 0.0, hi = 0.0;
      if (!split_pair(value, a1, a2) || !parse_real(a1, lo) || !parse_real(a2, hi))
        throw plot_error("plot: " + shown + ": expected two numbers, MIN,MAX");
      // Equal ends are refused as well, matching check_panel, which needs lo < hi.
      if (!(lo < hi)) throw plot_error("plot: " + shown + ": MIN must be below MAX");
      // Both ends are set together, so lo and hi are either both present or both empty.
      o.lo = lo;
      o.hi = hi;
    } else {  // -o
      if (value.empty()) throw plot_error("plot: -o needs a file name");
      o.out = value;
    }
  }
  // The flags record that the options appeared at all, so the order of --var and --uv does not
  // matter.
  if (var_given && uv_given) throw plot_error("plot: --var and --uv exclude each other");
  if (o.files.empty()) throw plot_error("plot: no file to draw (see zolka-nc plot --help)");
  if (o.files.size() > 2) throw plot_error("plot: at most two files (input and output), got " +
                                           std::to_string(o.files.size()));
  if (o.out.empty()) throw plot_error("plot: no picture named (-o OUT.png)");
  // One grid with two files is allowed, as it then serves both; two grids with one file are not.
  if (o.grids.size() > o.files.size())
    throw plot_error("plot: --grid given twice for one file (twice names the grids of IN and OUT)");
  return o;
}

}  // namespace zolka
