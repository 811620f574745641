// The command line: both forms (an operator "remapbil,GRID" or "-a METHOD -g
// GRID"), the options, --help and --version.
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "ncdriver.h"

namespace zolka::ncdriver {

const char* method_name(method m) {
  switch (m) {
    case method::bilinear: return "bil";
    case method::bicubic: return "bic";
    case method::conservative: return "con";
  }
  return "?";
}

namespace {

std::optional<method> method_of(std::string_view s) {
  if (s == "bil" || s == "bilinear") return method::bilinear;
  if (s == "bic" || s == "bicubic") return method::bicubic;
  if (s == "con" || s == "conservative" || s == "aave") return method::conservative;
  return std::nullopt;
}

constexpr const char* supported = "supported: bil (bilinear), bic (bicubic), con (conservative, aave)";

std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    const size_t b = s.find(',', a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

// quoted: an argument as a shell would need it, for the history line.
std::string quoted(const std::string& a) {
  if (!a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                        "_-+=,./:@%") == std::string::npos)
    return a;
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool parse_int(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

std::string version_text() { return "zolka-nc 1.0 (netCDF-C " + ncio::library_version() + ")\n"; }

std::string help_text() {
  return R"(Usage: zolka-nc [OPTIONS] remapbil|remapbic|remapcon,GRID IN OUT
       zolka-nc [OPTIONS] -a METHOD -g GRID IN OUT
       zolka-nc [OPTIONS] -a METHOD -d FILE IN OUT
       zolka-nc griddes FILE
       zolka-nc import --grid GRID IN.rec OUT.nc
       zolka-nc export IN.nc OUT.rec [--density N]
       zolka-nc plot FILE [FILE] [OPTIONS] -o OUT.png
Regrid the fields of the CF NetCDF file IN onto GRID and write OUT. IN may be a
record file of zolka (told by its first bytes; its grid named by --grid), and
OUT one too (-f rec, or a name ending in .rec).

Methods (-a):
  bil, bilinear            bilinear, with pole rows fitted to the outermost rows
  bic, bicubic             bicubic on 4 x 4 points, bilinear beyond the outermost rows
  con, conservative, aave  area weighting: the mean of the valid input over each cell
Grids (-g, or after the comma of the operator):
  rNXxNY                   regular global: NX longitudes from 0; NY odd: -90 to 90,
                           NY even: cell centres at half steps
  nN, FN                   Gaussian, 2N latitudes and 4N longitudes
  tNgrid, tlNgrid          Gaussian for spectral truncation N, quadratic or linear
                           (t63grid is n48, tl159grid n80)
  global_INC               regular, INC degrees apart from -180 + INC/2 and -90 + INC/2
  FILE                     a grid description (gridtype = lonlat|gaussian, xsize, ysize,
                           xfirst, xinc, yfirst, yinc, or xvals/yvals), or a NetCDF file
Options:
  -a METHOD                interpolation method (see above)
  -g GRID                  target grid (see above)
  -d FILE                  target grid: the grid of another NetCDF file, its bounds included
  --var LIST               regrid these variables (comma-separated); default: every
                           variable on the horizontal grid
  --uv U,V                 regrid U and V as one vector (bil, bic; repeatable). Variables
                           named eastward_X and northward_X by their standard_name are
                           paired automatically; --uv none turns that off
  --frac                   con: write VAR_frac, the fraction of each cell covered by
                           valid input (units 1)
  --valid-min F            con: output missing where that fraction is below F (0 to 1)
  -b F32|F64               output precision (default F32, F64 for double input and for
                           a record output)
  -f nc|nc2|nc4|nc4c|rec   output format (default: the input's; rec: a record file,
                           also chosen by an output name ending in .rec)
  --grid GRID              the grid of a record file input (a name or grid description
                           as for -g): its labels do not say it
  --density N              packing density (0 to 4) of every record of a record output;
                           default: the input record's, 1 for NetCDF input
  -z zip_N                 deflate level N (1 to 9) with shuffle (nc4, nc4c)
  --lat-order keep|sn|ns   latitude order of the output (default: the target grid's:
                           r south to north, n and F north to south; keep: the input's)
  --no-history             leave the history attribute as it is
  -P N                     compute threads (default, and 0: the number of cores)
  -h, --help               this text
  -V, --version            the version
Commands:
  griddes FILE             describe the horizontal grid of FILE, one item a line
  import --grid GRID IN OUT
                           the record file IN as NetCDF, without regridding: records of
                           one name a variable, their steps and levels its time and level
                           axes, the other label words and superlabels attributes
  export IN OUT [--density N]
                           the fields of the NetCDF file IN as the record file OUT, without
                           regridding; an imported file comes back as it was (exactly at
                           densities 0 and 1)
  plot FILE [FILE] -o PNG  a map of one field, or input, output and difference side by
                           side (zolka-nc plot --help)
)";
}

command parse_command_line(std::span<const std::string> args) {
  command c;
  job& j = c.j;
  j.threads = std::max(1u, std::thread::hardware_concurrency());
  j.command = "zolka-nc";
  for (const std::string& a : args) j.command += " " + quoted(a);

  std::optional<method> by_option;
  std::optional<std::string> grid_option, file_option;
  bool format_given = false;
  std::vector<std::string> positional;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--") {
      for (++k; k < args.size(); ++k) positional.push_back(args[k]);
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // The option's name and, for options that take one, its value: "--opt=v",
    // "--opt v", "-o v" or "-ov".
    std::string name = a, value;
    bool inline_value = false;
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inline_value = true;
      }
    } else if (a.size() > 2) {
      name = a.substr(0, 2);
      value = a.substr(2);
      inline_value = true;
    }
    auto takes_value = [&] {
      if (inline_value) return value;
      if (k + 1 >= args.size()) throw job_error("option '" + name + "' needs a value");
      return args[++k];
    };
    auto no_value = [&] {
      if (inline_value) throw job_error("option '" + name + "' takes no value");
    };
    if (name == "-h" || name == "--help") {
      no_value();
      c.what = command::help;
      return c;
    }
    if (name == "-V" || name == "--version") {
      no_value();
      c.what = command::version;
      return c;
    }
    if (name == "-a") {
      const std::string v = takes_value();
      by_option = method_of(v);
      if (!by_option) throw job_error("method '" + v + "': not supported; " + supported);
    } else if (name == "-g") {
      grid_option = takes_value();
    } else if (name == "-d") {
      file_option = takes_value();
    } else if (name == "--var") {
      for (const std::string& v : split_list(takes_value())) {
        if (v.empty()) throw job_error("--var: empty variable name");
        j.vars.push_back(v);
      }
    } else if (name == "--uv") {
      const std::string v = takes_value();
      if (v == "none") {
        j.auto_pairs = false;
        continue;
      }
      const auto l = split_list(v);
      if (l.size() != 2 || l[0].empty() || l[1].empty() || l[0] == l[1])
        throw job_error("--uv '" + v + "': expected two different variables U,V (or none)");
      j.pairs.push_back({l[0], l[1]});
    } else if (name == "--frac") {
      no_value();
      j.frac = true;
    } else if (name == "--valid-min") {
      const std::string v = takes_value();
      char* end = nullptr;
      const double f = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(f >= 0.0 && f <= 1.0))
        throw job_error("--valid-min '" + v + "': expected a fraction from 0 to 1");
      j.valid_min = f;
    } else if (name == "-b") {
      const std::string v = takes_value();
      if (v == "F32" || v == "f32") {
        j.f64 = false;
      } else if (v == "F64" || v == "f64") {
        j.f64 = true;
      } else {
        throw job_error("-b '" + v + "': expected F32 or F64");
      }
    } else if (name == "-f") {
      const std::string v = takes_value();
      format_given = true;
      if (v == "rec") {
        j.records_out = true;
      } else if (v == "nc") {
        j.format = ncio::nc_format::classic;
      } else if (v == "nc2") {
        j.format = ncio::nc_format::offset64;
      } else if (v == "nc4") {
        j.format = ncio::nc_format::netcdf4;
      } else if (v == "nc4c") {
        j.format = ncio::nc_format::netcdf4_classic;
      } else {
        throw job_error("-f '" + v + "': expected nc, nc2, nc4, nc4c or rec");
      }
    } else if (name == "-z") {
      const std::string v = takes_value();
      long n = 0;
      if (v == "zip") {
        n = 1;
      } else if (v.rfind("zip_", 0) != 0 || !parse_int(v.substr(4), n) || n < 1 || n > 9) {
        throw job_error("-z '" + v + "': expected zip_N with N from 1 to 9");
      }
      j.zip = static_cast<int>(n);
    } else if (name == "--lat-order") {
      const std::string v = takes_value();
      if (v == "keep") {
        j.order = lat_order::keep;
      } else if (v == "sn") {
        j.order = lat_order::sn;
      } else if (v == "ns") {
        j.order = lat_order::ns;
      } else {
        throw job_error("--lat-order '" + v + "': expected keep, sn or ns");
      }
    } else if (name == "--grid") {
      j.in_grid = takes_value();
      if (j.in_grid.empty()) throw job_error("--grid: empty grid");
    } else if (name == "--density") {
      const std::string v = takes_value();
      long n = 0;
      if (!parse_int(v, n) || n < 0 || n > 4) throw job_error("--density '" + v + "': expected 0 to 4");
      j.density = static_cast<int>(n);
    } else if (name == "--no-history") {
      no_value();
      j.history = false;
    } else if (name == "-P") {
      const std::string v = takes_value();
      long n = 0;
      if (!parse_int(v, n) || n < 0 || n > 4096) throw job_error("-P '" + v + "': expected a number of threads");
      // 0: every core, as the default.
      j.threads = n == 0 ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) : static_cast<int>(n);
    } else {
      throw job_error("unknown option '" + a + "' (zolka-nc --help lists them)");
    }
  }

  // The method and the grid: from an operator, or from -a and -g / -d.
  std::optional<method> by_operator;
  if (!positional.empty() && positional[0].rfind("remap", 0) == 0) {
    const std::string op = positional[0];
    const size_t comma = op.find(',');
    const std::string mname = op.substr(0, comma);
    if (mname == "remapbil") {
      by_operator = method::bilinear;
    } else if (mname == "remapbic") {
      by_operator = method::bicubic;
    } else if (mname == "remapcon") {
      by_operator = method::conservative;
    } else {
      throw job_error("method '" + mname + "': not supported; supported: remapbil, remapbic, remapcon");
    }
    if (comma == std::string::npos || comma + 1 == op.size())
      throw job_error("'" + op + "': no target grid (" + mname + ",GRID)");
    if (by_option) throw job_error("'" + op + "' and -a both name a method; give one");
    if (grid_option || file_option) throw job_error("'" + op + "' and -g/-d both name a grid; give one");
    j.how = *by_operator;
    j.grid = op.substr(comma + 1);
    positional.erase(positional.begin());
  } else {
    if (!by_option) {
      if (positional.empty()) throw job_error("no method given (remapbil,GRID IN OUT or -a METHOD -g GRID IN OUT)");
      throw job_error("'" + positional[0] + "': not a command or operator; " +
                      "expected remapbil|remapbic|remapcon,GRID IN OUT or -a METHOD -g GRID IN OUT");
    }
    if (grid_option && file_option) throw job_error("-g and -d both name a grid; give one");
    if (!grid_option && !file_option) throw job_error("no target grid given (-g GRID or -d FILE)");
    j.how = *by_option;
    j.grid = grid_option ? *grid_option : *file_option;
    j.grid_is_file = file_option.has_value();
  }
  if (positional.size() != 2) {
    throw job_error(positional.size() < 2 ? "expected an input and an output file"
                                          : "too many arguments: '" + positional[2] + "'");
  }
  j.in = positional[0];
  j.out = positional[1];
  if (j.grid.empty()) throw job_error("empty target grid");
  // A record output: asked for by -f rec, or by the name when -f is not given.
  if (!format_given && j.out.size() > 4 && j.out.compare(j.out.size() - 4, 4, ".rec") == 0) j.records_out = true;
  if (j.records_out) {
    if (j.frac) throw job_error("--frac: a record output holds no fractions; write NetCDF (-f nc4) for them");
    if (j.zip > 0) throw job_error("-z: a record output is not compressed");
    if (!j.f64) j.f64 = true;  // records hold doubles
  } else if (j.density) {
    throw job_error("--density: the output " + j.out + " is not a record file (-f rec, or a name ending in .rec)");
  }

  const bool area = j.how == method::conservative;
  if (!area && j.frac) throw job_error("--frac needs area weighting (con); bilinear and bicubic give no fractions");
  if (!area && j.valid_min)
    throw job_error("--valid-min needs area weighting (con); bilinear and bicubic give no fractions");
  if (area && !j.pairs.empty())
    throw job_error("--uv: area weighting (con) regrids vector components as scalars; use bil or bic for a vector pair");
  if (area) j.auto_pairs = false;
  if (j.zip > 0 && j.format && *j.format != ncio::nc_format::netcdf4 && *j.format != ncio::nc_format::netcdf4_classic)
    throw job_error(std::string("-z: compression needs the output format nc4 or nc4c, not ") +
                    ncio::format_name(*j.format));
  return c;
}

}  // namespace zolka::ncdriver
