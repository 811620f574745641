// The import and export commands of zolka-nc: record files to NetCDF and
// back, through the CF layer's record import and export; and the output of
// a run, NetCDF or a record file as the job asks.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobctl.h"
#include "ncdriver.h"

namespace zolka::ncdriver {

// Both commands take the same path: parse_bridge_args sorts the arguments into options and file
// names, the command checks the number of files and the kind of the input, checked_output_path
// gives the path to write, and the CF layer converts. Refusals are thrown as job_error, and those
// made here come before the conversion starts.
std::unique_ptr<field_sink> make_sink(const std::string& path, const job& j) {
  return cf::make_sink(path, j.records_out, j.density);
}

namespace {

void note(const std::string& text) {
  const std::string line = "zolka-nc: note: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct bridge_args {
  std::vector<std::string> files;
  std::string grid;
  // Empty when the option is absent, which is not the same as 0, a density the option accepts.
  std::optional<int> density;
  bool help = false;
  bool drop = false;  // --drop-unsupported (export)
};

// An option that the flags do not admit falls through to the unknown-option error, so import
// refuses --density. Parsing goes on after --help, so a bad option beside it still throws.
bridge_args parse_bridge_args(std::span<const std::string> args, const char* cmd, bool takes_grid, bool takes_density) {
  bridge_args b;
  const std::string c = cmd;
  for (size_t k = 0; k < args.size(); ++k) {
    std::string a = args[k], value;
    bool inline_value = false;
    // The split is at the first '=', so --grid=a=b gives the value a=b; a file name holding '='
    // stays whole.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      inline_value = true;
    }
    // Taking the next argument advances the loop's own k, so the value is not read again as a file
    // name.
    auto take = [&] {
      if (inline_value) return value;
      if (k + 1 >= args.size()) throw job_error(c + ": option '" + a + "' needs a value");
      return args[++k];
    };
    if (a == "-h" || a == "--help") {
      b.help = true;
    } else if (a == "--grid" && takes_grid) {
      b.grid = take();
    } else if (a == "--density" && takes_density) {
      const std::string v = take();
      // The length test comes first, so an empty value, 10 and -1 are all refused; '3' then
      // becomes 3.
      if (v.size() != 1 || v[0] < '0' || v[0] > '4') throw job_error(c + ": --density '" + v + "': expected 0 to 4");
      b.density = v[0] - '0';
    } else if (a == "--drop-unsupported" && takes_density) {
      b.drop = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw job_error(c + ": unknown option '" + args[k] + "' (zolka-nc " + c + " --help)");
    } else {
      b.files.push_back(a);
    }
  }
  return b;
}

const char* const import_usage =
    "Usage: zolka-nc import --grid GRID IN.rec OUT.nc\n"
    "Convert the record file IN.rec to NetCDF without regridding; GRID (a grid name such as rNXxNY,\n"
    "nN or t63grid, or a grid description) is the grid of its fields, a cyclic column left out.\n";
const char* const export_usage =
    "Usage: zolka-nc export IN.nc OUT.rec [--density N] [--drop-unsupported]\n"
    "Convert the fields of the NetCDF file IN.nc to a record file without regridding; N (0 to 4)\n"
    "packs every record, else each keeps its record_density (1 without one). Groups and text\n"
    "fields, which a record file cannot hold, are refused unless --drop-unsupported leaves them out.\n";

}  // namespace

int import_command(std::span<const std::string> args) {
  const bridge_args b = parse_bridge_args(args, "import", true, false);
  // Help is answered before the files are counted, so it works without any.
  if (b.help) {
    std::fputs(import_usage, stdout);
    return 0;
  }
  if (b.files.size() != 2)
    throw job_error("import: expected IN.rec and OUT.nc (zolka-nc import --grid GRID IN.rec OUT.nc)");
  const std::string &in = b.files[0], &out = b.files[1];
  if (b.grid.empty())
    throw job_error("import: name the grid of " + in + " with --grid GRID (for example --grid r360x181)");
  if (netcdf_signature(in)) throw job_error(in + ": a NetCDF file; import reads record files (export writes them)");
  const std::string path = checked_output_path(in, out);
  // Named so that it lives until the command returns and spans the import.
  listing_diverted quiet;
  // The arguments are joined by single spaces, without quoting.
  std::string command = "zolka-nc import";
  for (const std::string& a : args) command += " " + a;
  import_records(in, b.grid, path, history_line(command));
  return 0;
}

int export_command(std::span<const std::string> args) {
  const bridge_args b = parse_bridge_args(args, "export", false, true);
  if (b.help) {
    std::fputs(export_usage, stdout);
    return 0;
  }
  if (b.files.size() != 2)
    throw job_error("export: expected IN.nc and OUT.rec (zolka-nc export IN.nc OUT.rec [--density N])");
  const std::string &in = b.files[0], &out = b.files[1];
  if (!netcdf_signature(in)) {
    // The stat call only picks the message: a file that cannot be reached gets the system's
    // reason, one that exists is called not NetCDF.
    struct stat st {};
    if (::stat(in.c_str(), &st) != 0) throw job_error(in + ": cannot open: " + std::strerror(errno));
    throw job_error(in + ": not a NetCDF file; export reads NetCDF (import reads record files)");
  }
  const std::string path = checked_output_path(in, out);
  listing_diverted quiet;
  std::vector<std::string> notes;
  export_records(in, path, b.density, b.drop, notes);
  // Notes are printed only once the export has returned; if it throws, none appear.
  for (const std::string& s : notes) note(s);
  return 0;
}

}  // namespace zolka::ncdriver
