// zolka-nc: the regridding kernels on CF NetCDF files. The command line becomes
// a job; the input is opened as a field source (its dimensions, variables and
// attributes as a dataset, its horizontal grid detected); the output is
// planned as a dataset of its own and written through a field sink; the fields
// stream one at a time from the source through the kernels' plans to the sink.
//
// Sources and sinks are interfaces: the NetCDF ones live here, and a source or
// sink of another format (the record files) fits beside them without changing
// the stream. Every netCDF call happens on the thread that runs the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grid.h"
#include "ncio.h"

namespace zolka::ncdriver {

// ---- Errors ------------------------------------------------------------------

// A refusal of the command line or of the input: one line, without the
// program's name (main puts "zolka-nc: " before it).
class job_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The job -------------------------------------------------------------------

enum class method { bilinear, bicubic, conservative };
const char* method_name(method m);  // "bil", "bic", "con"

struct job {
  method how = method::bilinear;
  std::string grid;            // target grid text, or a NetCDF file (see grid_is_file)
  bool grid_is_file = false;   // -d FILE: the grid of another NetCDF file
  std::string in, out;
  std::vector<std::string> vars;                            // --var; empty: every field
  std::vector<std::pair<std::string, std::string>> pairs;   // --uv U,V
  bool auto_pairs = true;                                   // false after --uv none
  bool frac = false;
  std::optional<double> valid_min;
  std::optional<bool> f64;                  // -b: F64 (true) or F32; unset: by input type
  std::optional<ncio::nc_format> format;    // -f
  int zip = 0;                              // -z zip_N: deflate level, 0 none
  lat_order order = lat_order::target;
  bool history = true;
  bool drop_unsupported = false;            // --drop-unsupported: leave out what the output cannot hold
  int threads = 1;                          // -P
  std::string command;                      // the command line, for history
  std::string in_grid;                      // --grid: the grid of a record file input
  bool records_out = false;                 // -f rec, or an output name ending in .rec
  std::optional<int> density;               // --density: packing density of a record output
};

// What a command line asks for (subcommands such as griddes are dispatched
// before, see subcommands()).
struct command {
  enum kind { regrid, help, version } what = regrid;
  job j;
};
// parse_command_line: args without the program name. Throws job_error.
command parse_command_line(std::span<const std::string> args);
std::string help_text();
std::string version_text();

// ---- Datasets ------------------------------------------------------------------

struct ds_attr {
  std::string name;
  ncio::nc_value value;
};
// A group below the root group of a NetCDF-4 file.
struct ds_group {
  std::string name;
  int parent = -1;  // dataset::groups, -1 the root group
  std::vector<ds_attr> attrs;
};
struct ds_dim {
  std::string name;
  size_t len = 0;
  bool unlimited = false;
  int group = -1;  // where it is defined: dataset::groups, -1 the root group
};
struct ds_var {
  std::string name;
  ncio::ntype type = ncio::ntype::double_;
  std::vector<int> dims;  // indices into dataset::dims (of its group or the groups above it)
  std::vector<ds_attr> attrs;
  std::vector<size_t> chunks;  // chunk lengths for NetCDF-4 output; empty: the library's
  int deflate = 0;             // deflate level with shuffle, NetCDF-4 output; 0 none
  int group = -1;              // dataset::groups, -1 the root group
  const ncio::nc_value* attr(std::string_view n) const;
  std::optional<std::string> text(std::string_view n) const;  // a char or string attribute
  void set(const std::string& n, ncio::nc_value v);           // add or replace
  void erase(std::string_view n);
};
// dataset: dimensions, variables and attributes of a file, without values.
// The groups of a NetCDF-4 file are one list, parents before their children;
// dimensions and variables of every group are in one list each, every one
// naming its group, the root group's first.
struct dataset {
  ncio::nc_format format = ncio::nc_format::classic;
  std::vector<ds_dim> dims;
  std::vector<ds_var> vars;
  std::vector<ds_attr> attrs;     // of the root group
  std::vector<ds_group> groups;   // below the root group
  // What could not be read into the dataset (a variable or attribute of a
  // user-defined type), one phrase each naming it; the run refuses such an
  // input unless asked to leave them out.
  std::vector<std::string> left_out;
  // var_index: a variable of the root group by its name, or of any group by
  // its path ("g/sub/name", a leading '/' allowed).
  std::optional<int> var_index(std::string_view name) const;
  std::optional<int> dim_index(std::string_view name) const;  // of the root group
  size_t var_size(int v) const;  // number of values
  std::string group_path(int g) const;  // "g/sub"; "" for the root group (-1)
  std::string var_path(int v) const;    // "g/sub/name"; the name alone in the root group
};
// read_dataset: every group of an open file; variables and attributes of
// user-defined types are left out (dataset::left_out).
dataset read_dataset(const ncio::nc_file& f);
// group_handles: handles on the groups below the root group of f, in the
// order of dataset::groups.
std::vector<ncio::nc_file> group_handles(const ncio::nc_file& f);

// ---- Horizontal axes -------------------------------------------------------------

// The latitude and longitude axes of a dataset, found by units, standard_name
// or axis (by the names lat/latitude/lon/longitude only when nothing says more).
// Units: degrees (CF's degrees_north, degrees_east and their other spellings,
// degrees, degree, or none) or radians (radians, radian, rad), which are read
// as degrees; a latitude or longitude in units of another quantity is refused.
struct axes {
  int lat_dim = -1, lon_dim = -1;    // dataset::dims
  int lat_var = -1, lon_var = -1;    // the 1-D coordinate variables
  int lat_bnds = -1, lon_bnds = -1;  // their bounds variables, -1 when none
  bool lat_radians = false, lon_radians = false;  // coordinates and bounds in radians
};
bool is_latitude(const ds_var& v);
bool is_longitude(const ds_var& v);
// find_axes: the axes of the variables vars (all variables when empty) of d;
// file names the input in messages. Throws job_error (no horizontal grid,
// several grids, a --var on none, units that are not an angle) naming a grid
// it does not take for what it is: a UGRID mesh, a SCRIP grid file, a
// projection, 2-D latitude and longitude, an unstructured or a rotated grid.
axes find_axes(const dataset& d, std::span<const int> vars, const std::string& file);

// ---- Reading fields ---------------------------------------------------------------

// Where each value of a kernel field (row by row south to north, longitude
// fastest, ilg values per row) is found in a field's raw slab.
struct placement {
  int64_t ilg = 0, ilat = 0;
  std::vector<size_t> col;  // ilg offsets within a row of the slab
  std::vector<size_t> row;  // ilat offsets of the rows
  size_t slab_count = 0;    // values in the slab
};

// The rules that make a stored value missing, and the unpacking of the rest.
struct value_rules {
  ncio::ntype type = ncio::ntype::double_;
  bool is_unsigned = false;                     // _Unsigned = "true"
  std::optional<double> fill;                   // _FillValue, or the type's default
  std::vector<double> missing;                  // missing_value
  std::optional<double> vmin, vmax;             // valid_min/max/range, stored units
  std::optional<double> vmin_unpacked, vmax_unpacked;  // the same given in unpacked units
  bool packed = false;
  double scale = 1.0, offset = 0.0;
  bool has_scale = false, has_offset = false;
};
// rules_of: the rules of a variable's attributes. Throws job_error for a
// variable of a type that is not a number.
value_rules rules_of(const ds_var& v, const std::string& file);
// decode_field: the kernel field out (p.ilg * p.ilat values) from the raw
// slab (its bytes in either order, see nc_slab::reversed), missing values as
// 1.0E38. Any thread. decode_rows: only the kernel rows j0..j1-1 (0-based),
// and of those only the ones in the runs ([first, end) each) when given.
void decode_field(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out);
void decode_rows(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out,
                 int64_t j0, int64_t j1);
void decode_rows(const value_rules& r, const ncio::nc_slab& raw, const placement& p, std::span<double> out,
                 std::span<const std::pair<int64_t, int64_t>> runs, int64_t j0, int64_t j1);

// ---- Sources and sinks --------------------------------------------------------------

// field_source: the input of a run.
class field_source {
 public:
  virtual ~field_source() = default;
  virtual const std::string& name() const = 0;  // for messages
  virtual const dataset& meta() const = 0;
  // read: the values of a hyperslab of variable v, in its own type (I/O thread).
  virtual void read(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out) = 0;
  // read_values: as read, for decode_field, which turns bytes left in the
  // reverse order (nc_slab::reversed) itself.
  virtual void read_values(int v, std::span<const size_t> start, std::span<const size_t> count,
                           ncio::nc_slab& out) {
    read(v, start, count, out);
  }
  // prepare_reads: about to read whole fields of v, one slab of shape count at a time.
  virtual void prepare_reads(int v, std::span<const size_t> count) { (void)v, (void)count; }
  // close: reading is done; the input is closed (and its errors thrown) before
  // the output is placed.
  virtual void close() {}
  // notes: what the source left out or decided, for the error output.
  virtual const std::vector<std::string>& notes() const {
    static const std::vector<std::string> none;
    return none;
  }
};

// nc_source: a NetCDF file as a source. From a path (the inputs of the
// program): refused unless a regular file; its metadata read under the
// guard's watch (header_watch), and a file whose metadata fails to read is
// abandoned, not closed (ncio::nc_file::abandon). From an open file (the fuzz
// target's memory, which runs many files in one process): closed as usual.
class nc_source : public field_source {
 public:
  explicit nc_source(const std::string& path);
  explicit nc_source(ncio::nc_file f);
  ~nc_source() override;
  nc_source(const nc_source&) = delete;
  nc_source& operator=(const nc_source&) = delete;
  void close() override;
  const std::string& name() const override { return file_.path(); }
  const dataset& meta() const override { return meta_; }
  void read(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out) override;
  void read_values(int v, std::span<const size_t> start, std::span<const size_t> count,
                   ncio::nc_slab& out) override;
  void prepare_reads(int v, std::span<const size_t> count) override;

 private:
  ncio::nc_file& holder(int v);  // the handle on variable v's group
  ncio::nc_file file_;
  dataset meta_;
  std::vector<ncio::nc_file> groups_;  // handles on dataset::groups
  std::vector<int> varids_;            // within each variable's group
  bool told_ = false;                  // the guard was told of the file (guard_tell)
};

// grid_of: the horizontal grid of axes a of a source (coordinates and bounds read).
hgrid grid_of(field_source& s, const axes& a);
// coordinate_values: the values of coordinate (or bounds) variable v of a
// source, unpacked when packed, in degrees (converted from radians when
// radians); empty for v = -1.
std::vector<double> coordinate_values(field_source& s, int v, bool radians);

// field_sink: the output of a run. Nothing is visible at the output's path
// before commit; a sink destroyed without commit leaves nothing behind.
class field_sink {
 public:
  virtual ~field_sink() = default;
  virtual void define(const dataset& d) = 0;
  virtual void write(int v, std::span<const size_t> start, std::span<const size_t> count,
                     const ncio::nc_slab& in) = 0;
  virtual void commit() = 0;
};

// catch_signals: the handlers that remove the temporary files of temp_beside
// when INT, TERM, HUP or QUIT ends the program, and that end it with one
// line naming the file when SIGBUS comes from an input read in place that
// another process has cut short (status 1). Once per process; temp_beside
// and the guard's child call it.
void catch_signals();

// temp_beside: a new empty file with a free name beside path (so that the final
// rename stays on one file system). It is removed when the object goes without
// having been placed, and when a signal (INT, TERM, HUP, QUIT, BUS) ends the program
// meanwhile. Throws job_error naming path.
class temp_beside {
 public:
  explicit temp_beside(const std::string& path);
  ~temp_beside();
  temp_beside(const temp_beside&) = delete;
  temp_beside& operator=(const temp_beside&) = delete;
  const std::string& name() const { return name_; }
  // place: the mode a newly created file gets (rw for all, less the umask),
  // and the file renamed to path.
  void place();

 private:
  std::string path_, name_;
  int slot_ = -1;
};

// nc_sink: a NetCDF file written to a temporary file beside path and renamed
// to it by commit, with the mode a newly created file gets.
class nc_sink : public field_sink {
 public:
  explicit nc_sink(std::string path);
  ~nc_sink() override;
  void define(const dataset& d) override;
  void write(int v, std::span<const size_t> start, std::span<const size_t> count, const ncio::nc_slab& in) override;
  void commit() override;

 private:
  void discard() noexcept;
  std::string path_;
  std::unique_ptr<temp_beside> temp_;
  ncio::nc_file file_;
  ncio::nc_file& holder(int g) { return g < 0 ? file_ : groups_[static_cast<size_t>(g)]; }
  std::vector<ncio::nc_file> groups_;  // handles on dataset::groups
  std::vector<int> varids_;            // within each variable's group
  std::vector<int> var_group_;         // per variable
};

// open_source: the input of a run at path: a NetCDF file, or (told by its
// first bytes) a record file on the grid named by grid_text (--grid; refused
// for a NetCDF file). make_sink: the output at path, a record file when the
// job asks for one (records_out), else NetCDF.
std::unique_ptr<field_source> open_source(const std::string& path, const std::string& grid_text);
std::unique_ptr<field_sink> make_sink(const std::string& path, const job& j);

// ---- Record files -------------------------------------------------------------------
//
// The bridge to the record program's files. Records are read and written by
// its own routines (recget and recup2, putfld2) on units of their own. The
// caller diverts the listing they print (listing_capture); a run they would
// end becomes a job_error naming the file. A record here is a label with its
// data, numbered from 1 in file order.

// netcdf_signature: the file starts as a classic, 64-bit offset, CDF-5 or HDF5
// file. Every input of the program passes here first: anything that exists
// but is neither a regular file nor a directory (a FIFO or a device, whose
// reads would wait or never end) is refused at once (check_input_kind).
bool netcdf_signature(const std::string& path);
void check_input_kind(const std::string& path);

struct record_unit;

// record_reader: a record file read one record at a time. Its byte order is
// told by its first length marker (that of a label record); a file that starts
// otherwise is read in the order the environment selects (F_UFMTENDIAN).
class record_reader {
 public:
  explicit record_reader(const std::string& path);  // throws job_error
  ~record_reader();
  record_reader(const record_reader&) = delete;
  record_reader& operator=(const record_reader&) = delete;
  // next: the next record into the buffer, grown for a longer one; false at
  // the end of the file. Throws job_error for a record that cannot be read.
  bool next();
  void rewind();
  // seek: back to record number, which starts at offset (an offset() seen before).
  void seek(int64_t offset, int64_t number);
  int64_t offset() const { return offset_; }  // where the record last read starts
  int64_t number() const { return number_; }  // its number (records read since the start)
  std::span<const int64_t> label() const;     // its 8 label words
  int64_t values() const;                     // its value count (the length rule's)
  void unpack(std::span<double> g);           // its values into g (values() long)
  bool big_endian() const { return big_; }
  const std::string& path() const { return path_; }

 private:
  int64_t position() const;
  std::string path_;
  std::unique_ptr<record_unit> unit_;
  std::vector<int64_t> ibuf_;
  int64_t maxpk_ = 0, file_words_ = 0, offset_ = 0, number_ = 0;
  bool big_ = false;
};

// record_writer: a record file written through putfld2 into a temporary file
// beside path, renamed to path by commit (with the mode a newly created file
// gets); destroyed without commit, it leaves nothing behind.
class record_writer {
 public:
  record_writer(const std::string& path, bool big_endian);
  ~record_writer();
  record_writer(const record_writer&) = delete;
  record_writer& operator=(const record_writer&) = delete;
  // write: g under the label (8 words); g is left as packing rounds it.
  void write(std::span<const int64_t> label, std::span<double> g);
  void commit();

 private:
  std::string path_;
  std::unique_ptr<temp_beside> temp_;
  std::unique_ptr<record_unit> unit_;
  std::vector<int64_t> ibuf_ = std::vector<int64_t>(8);
  int64_t written_ = 0;
};

// record_source: a record file as a dataset, on the grid grid_text names (a
// label does not say whether a grid is Gaussian or regular). The records of
// one name (kind GRID) become one double variable named after it (blanks
// trimmed; _FillValue 1.0E38), its time steps the time axis (values: the
// steps) and its levels a level axis (a single level: the attribute
// record_level); variables with the same steps (levels) share an axis. A
// record with one column more than the grid's longitudes holds the cyclic
// column, left out. The other label words are attributes of the variable
// (record_name, record_descriptor unless 0, record_density, record_cyclic: one
// value, or one per field when they differ; record_number, each field's place
// among the fields, when the file is not in the usual order: time steps
// outermost, then the variables, then the levels); superlabels are file
// attributes (superlabel_K, superlabel_K_after: the fields before it, and
// superlabel_K_name and _label when its label is not the usual one), a
// big-endian file says so in record_byte_order. Zonal records (ZONL) are
// refused: the record program regrids one onto a single output column and
// writes every later field of the run so, which no one NetCDF grid holds.
// Records of other kinds, which it skips, are left out (notes). A name with
// two fields of one step and level is refused.
// whole (import: nothing may be lost) refuses records of other kinds, and
// keeps cyclic columns that do not repeat the first column bit for bit in a
// variable NAME_cyclic (time, [level,] lat) named by record_cyclic_column.
class record_source : public field_source {
 public:
  // Throws job_error and grid_error.
  record_source(const std::string& path, const std::string& grid_text, bool whole);
  ~record_source() override;
  const std::string& name() const override { return path_; }
  const dataset& meta() const override { return meta_; }
  void read(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out) override;
  const std::vector<std::string>& notes() const override { return left_out_; }
  const hgrid& grid() const { return grid_; }

 private:
  struct placed {
    int64_t offset, number;  // offset -1: no such field
    bool cyclic;
  };
  struct field_table {
    std::vector<placed> fields;  // per (time, level), time outer
    size_t nlev;
    bool column_only;            // the variable of a field's own cyclic column
  };
  void read_record(const placed& p);
  void read_columns(const field_table& ft, bool levels, std::span<const size_t> start, std::span<const size_t> count,
                    double* o);
  std::string path_;
  hgrid grid_;
  std::unique_ptr<record_reader> reader_;
  dataset meta_;
  std::vector<std::vector<double>> coords_;  // values of the coordinate and bounds variables
  std::vector<field_table> vars_;            // per field variable
  int first_field_var_ = 0;
  int64_t field_words_ = 0;
  std::vector<double> values_;               // one record's values
  std::vector<std::string> left_out_;
};

// export_records: the fields on the horizontal grid of the NetCDF file in as
// the record file out, one GRID record per field, rows south to north:
// record_name (else, for the fractions of a field (--frac: units 1, named by
// the field's ancillary_variables), the field's record name, up to four
// characters, followed by FRAC; else the variable's name, its first four
// characters), the time
// and level coordinates as steps and levels (whole numbers; else the index
// from 1; record_level without a level axis, else 1), record_descriptor (else
// 0), the density (density when given, else record_density, else 1); a cyclic
// column as record_cyclic says, else when the grid starts at longitude 0 (the
// record program's convention; a repeated column of the file is kept). The
// order is record_number's when every variable has it, else time steps
// outermost, then variables, then levels; superlabels at their places. Big-
// endian when F_UFMTENDIAN selects it, else when record_byte_order says so.
// Groups below the root group and text fields on the grid, which a record
// file cannot hold, are refused (job_error) unless drop, which leaves them out
// with a note. Notes (names shortened, indices as steps, what was left out) go
// to notes.
void export_records(const std::string& in, const std::string& out, std::optional<int> density, bool drop,
                    std::vector<std::string>& notes);
// import_command, export_command: "zolka-nc import --grid GRID IN.rec OUT.nc"
// and "zolka-nc export IN.nc OUT.rec [--density N]" (args after the command's
// name); the status, errors thrown as job_error.
int import_command(std::span<const std::string> args);
int export_command(std::span<const std::string> args);
// checked_output_path: the path an output out is written to: out itself, or
// the file a symbolic link names. Refuses the input in (through any path), a
// directory and anything else but a regular file. Throws job_error.
std::string checked_output_path(const std::string& in, const std::string& out);

// ---- Output planning ----------------------------------------------------------------

// One regridded quantity: a scalar variable, or a vector pair (u, v).
struct item {
  int in_u = -1, in_v = -1;     // input variables (in_v -1 for a scalar)
  int out_u = -1, out_v = -1;   // output variables
  int out_fu = -1, out_fv = -1; // their fractions (--frac), -1 when none
  value_rules ru, rv;
  ncio::ntype out_type = ncio::ntype::float_;
  double out_fill = 0;          // the output's missing value
};

// The output dataset and how each of its variables is filled.
struct output_plan {
  dataset out;
  enum class role { copy, lat, lon, lat_bnds, lon_bnds, field, frac };
  std::vector<role> roles;       // per output variable
  std::vector<int> source;       // per output variable: the input variable (copy), else -1
  std::vector<item> items;
  axes in_axes;                  // of the input
  int out_lat_dim = -1, out_lon_dim = -1;
  bool north_to_south = false;   // output row order
  std::vector<std::string> notes;  // for the error output (pairing, dropped variables)
};
// plan_output: the output of job j for input d with axes a, input grid g and
// target grid t. Throws job_error.
output_plan plan_output(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                        const std::string& file);

// The stages of plan_output, in the order it runs them; file names the input
// in messages, and notes collect what is decided (for the error output).
//
// refuse_or_leave_out: what the output cannot hold (what), refused (job_error)
// unless j.drop_unsupported, which leaves it out with a note.
void refuse_or_leave_out(const job& j, const std::string& file, const std::string& what,
                         std::vector<std::string>& notes);
// refuse_unsupported: what the input could not give (dataset::left_out), and
// the groups of an input for a record output.
void refuse_unsupported(const job& j, const dataset& d, const std::string& file, std::vector<std::string>& notes);
// field_choice: which input variables are regridded, and which of them are
// vector pairs.
struct field_choice {
  std::vector<bool> regrid;   // per input variable
  std::vector<int> partner;   // per input variable: the other member of its pair, -1 none
  std::vector<bool> is_u;     // the eastward member of a pair
};
// named_pairs: the pairs of --uv, both members regridded. choose_fields: the
// fields of --var, else every number variable on the horizontal grid (others
// there are refused or left out). pair_by_standard_name: eastward_X with northward_X
// (one alike named where several match) among the fields not yet paired,
// unless --uv none or area weighting.
field_choice named_pairs(const job& j, const dataset& d, const axes& a, const std::string& file);
void choose_fields(const job& j, const dataset& d, const axes& a, const std::string& file, field_choice& c,
                   std::vector<std::string>& notes);
void pair_by_standard_name(const job& j, const dataset& d, field_choice& c, std::vector<std::string>& notes);
// output_format: the format asked for (-f), else the input's, NetCDF-4
// classic for -z, NetCDF-4 for groups.
ncio::nc_format output_format(const job& j, const dataset& d, const std::string& file);
// output_grid: the output's dimensions (the horizontal ones of the target
// grid, a dimension of two bounds added when the input has none), its row
// order, and the names of its coordinate and bounds variables.
struct output_grid_names {
  int bnds_dim = -1;  // output_plan::out.dims
  std::string lat, lon, lat_bnds, lon_bnds;
};
output_grid_names output_grid(const job& j, const dataset& d, const axes& a, const hgrid& g, const hgrid& t,
                              output_plan& p);
// output_variables: the output's variables in input order, their attributes
// and roles: the coordinates and bounds replaced, the fields and their
// fractions (items), the variables copied; those along one horizontal axis
// dropped with a note, or refused or left out.
void output_variables(const job& j, const dataset& d, const axes& a, const hgrid& t, const std::string& file,
                      const field_choice& c, const output_grid_names& names, output_plan& p);
// file_attributes: the input's file attributes, Conventions naming CF
// (CF-1.8 or the input's later version), the history line first in history.
void file_attributes(const job& j, const dataset& d, dataset& o);
// settle_format: o.format: fmt, or without -f NetCDF-4 where o holds what fmt
// cannot; single strings as text; refuses what still does not fit.
void settle_format(const job& j, ncio::nc_format fmt, dataset& o, const std::string& file);

// ---- Kernels -------------------------------------------------------------------------

// kernel_grids: the coordinates handed to the kernels. An input whose own turn
// of longitudes (its last less 360 up to its first plus 360) holds every output
// longitude is given as it is, as the record program gives it, so that both
// compute the same numbers. Any other input's columns are turned so that its
// first longitude lies in [0, 360), so that inputs starting at -180, 0 or
// anywhere else give the same values; output longitudes outside the input's
// period are moved by whole turns. col_of names the source column of each
// kernel column; a repeated last column is left out.
struct kernel_grids {
  std::vector<double> slon, slat, slonh, slath;  // ilg, ilat, ilg + 1, ilat + 1
  std::vector<int64_t> col_of;                   // ilg source columns (0-based)
  std::vector<double> dlon, dlat, dlonh, dlath;  // nlg, nlat, nlg + 1, nlat + 1
  int64_t ilg = 0, ilat = 0, nlg = 0, nlg1 = 0, nlat = 0;
};
kernel_grids make_kernel_grids(const hgrid& in, const hgrid& out);

// regridder: the plans of one pair of grids, shared read-only by every field.
class regridder {
 public:
  // Throws job_error naming file when the kernels refuse the grids (too few
  // rows or columns). The listing must be diverted (listing_capture) first.
  regridder(method m, const kernel_grids& k, bool scalars, bool pairs, std::optional<double> valid_min,
            const std::string& file);
  ~regridder();
  regridder(regridder&&) noexcept;
  // One worker's buffers.
  struct work;
  struct work_deleter {
    void operator()(work* w) const;
  };
  using work_ptr = std::unique_ptr<work, work_deleter>;
  work_ptr make_work() const;
  // apply: regrid u (and v for a pair) given on the kernel input grid into ul
  // (and vl) with nlg1 values per row; wl receives the valid fraction (con only).
  void apply(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
             std::span<double> vl, std::span<double> wl) const;
  // apply_rows: only the output rows j0..j1-1 (0-based, south to north), with
  // the values apply gives them; threads with works of their own may fill
  // different rows of the same outputs at once.
  void apply_rows(work& w, std::span<const double> u, std::span<const double> v, std::span<double> ul,
                  std::span<double> vl, std::span<double> wl, int64_t j0, int64_t j1) const;
  method how() const;
  // rows_read: the input rows (0-based, south to north) that apply reads, as
  // runs [first, end); the other rows of u and v may hold anything.
  const std::vector<std::pair<int64_t, int64_t>>& rows_read() const;
  int64_t in_size() const;   // values of an input field
  int64_t out_size() const;  // values of an output field

 private:
  struct plans;
  std::unique_ptr<plans> p_;
};

// field_layout: how one field of variable v lies in its hyperslab.
struct field_layout {
  std::vector<size_t> count;     // the hyperslab of one field: 1 but along latitude and longitude
  bool lat_first = true;         // latitude comes before longitude among the dimensions
  std::vector<size_t> others;    // positions of the other dimensions
  bool leads_unlimited = false;  // the first dimension is unlimited (and not horizontal)
  placement place;               // the kernel field's values in the slab
};
field_layout layout_of(const dataset& in, const ds_var& v, const axes& a, const kernel_grids& k, const hgrid& g);

// ---- The guard -------------------------------------------------------------------------

// supervised: body(argc, argv) run in a child process that this one watches
// (guard.cpp): a child that dies by a signal inside the NetCDF libraries
// (SIGSEGV, SIGABRT, ...) ends the program with one line naming the input
// open at the time as damaged, after its temporary files are removed, and
// status 1; INT, TERM, HUP and QUIT are passed on to the child, and end this
// process as they end the child. Without a child (fork fails) body runs here.
int supervised(int argc, char** argv, int (*body)(int, char**));
// What the child tells the parent: an input opened and closed (the file named
// when the libraries fail), a temporary file made and gone (removed by the
// parent when the child dies by a signal). Nothing when not supervised.
enum class guard_event : char { input_open = 'I', input_closed = 'i', temp_made = 'T', temp_gone = 't' };
void guard_tell(guard_event e, const std::string& name);
// header_watch: while it lives, the libraries read an input's metadata, and
// in a supervised child the processor time they spend is bounded: beyond
// header_cpu_bound() seconds (ZOLKA_NC_HEADER_CPU_SECONDS, else the default)
// the child ends by SIGPROF and the parent names the input as damaged. Only
// processor time counts, so a slow file system, which makes the process wait,
// cannot reach the bound.
class header_watch {
 public:
  header_watch();
  ~header_watch();
  header_watch(const header_watch&) = delete;
  header_watch& operator=(const header_watch&) = delete;

 private:
  bool armed_ = false;
};
constexpr double default_header_cpu_seconds = 120;
double header_cpu_bound();

// ---- Runs -----------------------------------------------------------------------------

// A subcommand: "zolka-nc NAME ARGS...". Each returns the exit status and
// reports its errors by throwing (as run_job does). New ones (plot, import,
// export) join the table in subcommands.cpp.
struct subcommand {
  const char* name;
  int (*run)(std::span<const std::string> args);
};
std::span<const subcommand> subcommands();

// run_job: the whole regridding run; notes go to the error output.
void run_job(const job& j);
// stream_fields: every field of plan p (input grid g, kernel grids k), read
// from src and written to sink on the calling thread, which makes every call
// on both, and regridded by rg on `threads` compute threads, each with buffers
// of its own; fields are written in the order read, and at most threads + 2
// of them are held at a time. The output is the same for any number of
// threads. A progress line goes to the error output when it is a terminal.
// A field whose memory (its stored values, the kernels' input and output, the
// slabs written) exceeds ncio::usable_memory() is refused, naming the file,
// the variable and the bytes, before anything is allocated for it.
void stream_fields(field_source& src, field_sink& sink, const output_plan& p, const kernel_grids& k, const hgrid& g,
                   const regridder& rg, int threads, const std::string& file);
// progress_line: "D of T fields, R fields/s, S s left" after D fields in seconds
// (the total time once all are done).
std::string progress_line(size_t done, size_t total, double seconds);
// griddes: the description of the grid of a NetCDF file (or a grid text).
std::string griddes(const std::string& file);
// main_entry: the program, arguments as given; returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace zolka::ncdriver
