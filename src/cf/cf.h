// CF files, the format side of zolka-nc: a file's dimensions, variables and
// attributes as a dataset; its horizontal axes; the rules that make a stored
// value missing and the decoding of the rest; fields read from a source and
// written to a sink (NetCDF files and the record program's files); temporary
// files beside an output, removed when a signal ends the program; the check
// on an output's path; the record import and export; which dimension of a
// field is time and which a level; the default fills; the history line.
//
// Sources and sinks are interfaces: a source or sink of another format fits
// beside the NetCDF and record ones without changing the code that streams
// fields through them. Every netCDF call happens on the thread that uses the
// source or sink. Nothing here knows the programs above it.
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

namespace zolka::cf {

// ---- Errors ------------------------------------------------------------------

// error: a refusal of an input or an output: one line, without the program's
// name (the program puts it before).
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// input_error: a refusal of an input naming the file, the variable (empty
// when none) and the reason; its line is "FILE: variable 'VAR': REASON", or
// "FILE: REASON" without a variable.
class input_error : public error {
 public:
  input_error(std::string file, std::string variable, std::string reason);
  const std::string& file() const { return file_; }
  const std::string& variable() const { return variable_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_, variable_, reason_;
};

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
  // NetCDF-4 storage: as read from an input, as written to an output (where
  // a classic format leaves them out).
  std::vector<size_t> chunks;  // chunk lengths; empty: the library's (contiguous when read)
  int deflate = 0;             // deflate level; 0 none
  bool shuffle = false;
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
// words_of: the words of an attribute such as coordinates or grid_mapping,
// blanks apart, colons left out ("crs: x y" gives "crs", "x", "y").
std::vector<std::string> words_of(const std::string& t);
bool is_latitude(const ds_var& v);
bool is_longitude(const ds_var& v);
// find_axes: the axes of the variables vars (all variables when empty) of d;
// file names the input in messages. Throws error (no horizontal grid,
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
// rules_of: the rules of a variable's attributes. Throws error for a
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
  // prepare_reads: about to read whole fields of v, one slab of shape count
  // at a time, at most in_flight of them between read_values and release.
  virtual void prepare_reads(int v, std::span<const size_t> count, size_t in_flight) {
    (void)v, (void)count, (void)in_flight;
  }
  // finish_values: a slab read_values left waiting (ncio::nc_slab::waiting:
  // chunks of a NetCDF-4 file still to be decoded) decoded, on any thread;
  // false, with why, when it cannot be: the field is then read again with
  // reread. release: the I/O thread is done with a slab read_values filled.
  static bool finish_values(ncio::nc_slab& out, std::string& why);
  virtual void release(ncio::nc_slab& out) { (void)out; }
  // read_ahead: the field at start will be read later; its stored values may
  // be read now (I/O thread); false when the source holds as much ahead as
  // it will: ask again after the next read_values. decode_ahead: work on
  // what was read ahead, on an idle compute thread (false when none waits);
  // ahead_waiting: whether some waits.
  virtual bool read_ahead(int v, std::span<const size_t> start, std::span<const size_t> count) {
    (void)v, (void)start, (void)count;
    return true;
  }
  virtual bool decode_ahead() { return false; }
  virtual bool ahead_waiting() const { return false; }
  // reread: a field whose values finish_values could not decode, read again
  // as read does (I/O thread), with a note naming why.
  virtual void reread(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out,
                      const std::string& why) {
    (void)why;
    read(v, start, count, out);
  }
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
  void prepare_reads(int v, std::span<const size_t> count, size_t in_flight) override;
  void release(ncio::nc_slab& out) override;
  bool read_ahead(int v, std::span<const size_t> start, std::span<const size_t> count) override;
  bool decode_ahead() override { return chunks_.decode_ahead(); }
  bool ahead_waiting() const override { return chunks_.ahead_waiting(); }
  void reread(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out,
              const std::string& why) override;
  const std::vector<std::string>& notes() const override { return notes_; }

 private:
  ncio::nc_file& holder(int v);  // the handle on variable v's group
  void library_note(int v, const std::string& why);
  ncio::nc_file file_;
  dataset meta_;
  std::vector<ncio::nc_file> groups_;  // handles on dataset::groups
  std::vector<int> varids_;            // within each variable's group
  bool told_ = false;                  // the guard was told of the file (guard_tell)
  // NetCDF-4 inputs: fields read chunk by chunk where they can be. Per
  // variable: 0 not prepared, 1 by chunks, 2 by chunks once its first field
  // is found equal to the library's, -1 by the library.
  ncio::h5_reader chunks_;
  bool chunks_tried_ = false;
  std::vector<signed char> by_chunks_;
  std::vector<bool> noted_;
  std::vector<std::string> notes_;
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

  // Whole stored chunks, for a sink that filters its values (NetCDF-4,
  // deflated): takes_chunks tells whether variable v takes the slabs of
  // shape count as whole chunks (I/O thread, after define); encode_chunk
  // turns such a slab (the machine's byte order) into the chunk as stored,
  // on any thread, with that thread's own encoder; write_chunk writes it at
  // start in place of write (I/O thread). Other sinks take none.
  virtual bool takes_chunks(int v, std::span<const size_t> count) const {
    (void)v, (void)count;
    return false;
  }
  virtual void encode_chunk(int v, const ncio::nc_slab& in, ncio::h5_encoder& e, ncio::h5_stored& out) const {
    (void)v, (void)in, (void)e, (void)out;
    throw error("internal: this output takes no stored chunks");
  }
  virtual void write_chunk(int v, std::span<const size_t> start, const ncio::h5_stored& in) {
    (void)v, (void)start, (void)in;
    throw error("internal: this output takes no stored chunks");
  }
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
// meanwhile. Throws error naming path.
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
  // Variables chunked and deflated take their slabs whole when the slab is
  // one chunk; written beside netCDF-C through HDF5's direct chunk write.
  bool takes_chunks(int v, std::span<const size_t> count) const override;
  void encode_chunk(int v, const ncio::nc_slab& in, ncio::h5_encoder& e, ncio::h5_stored& out) const override;
  void write_chunk(int v, std::span<const size_t> start, const ncio::h5_stored& in) override;

 private:
  void discard() noexcept;
  void open_chunk_writer(const dataset& d);
  std::string path_;
  std::unique_ptr<temp_beside> temp_;
  ncio::nc_file file_;
  ncio::nc_file& holder(int g) { return g < 0 ? file_ : groups_[static_cast<size_t>(g)]; }
  std::vector<ncio::nc_file> groups_;  // handles on dataset::groups
  std::vector<int> varids_;            // within each variable's group
  std::vector<int> var_group_;         // per variable
  bool write_failed_ = false;  // a write failed: the file cannot be closed
  // Whole chunks: per variable, its dataset in h5_ (-1: written through
  // netCDF-C), pipeline and chunk shape, and its path for messages.
  struct stored_var {
    int id = -1;
    ncio::h5_pipeline pipe;
    std::vector<uint64_t> chunk;
  };
  std::unique_ptr<ncio::h5_writer> h5_;
  std::vector<stored_var> stored_;
  std::vector<std::string> var_names_;
};

// open_source: the input of a run at path: a NetCDF file, or (told by its
// first bytes) a record file on the grid named by grid_text (--grid; refused
// for a NetCDF file).
std::unique_ptr<field_source> open_source(const std::string& path, const std::string& grid_text);
// make_sink: the output of a run at path: a record file (records, written as
// NetCDF beside it and exported when complete; density packs every record
// when given), else NetCDF.
std::unique_ptr<field_sink> make_sink(const std::string& path, bool records, std::optional<int> density);

// ---- Record files -------------------------------------------------------------------
//
// The bridge to the record program's files. Records are read and written by
// its own routines (recget and recup2, putfld2) on units of their own. The
// caller diverts the listing they print (listing_capture); a run they would
// end becomes a error naming the file. A record here is a label with its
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
  explicit record_reader(const std::string& path);  // throws error
  ~record_reader();
  record_reader(const record_reader&) = delete;
  record_reader& operator=(const record_reader&) = delete;
  // next: the next record into the buffer, grown for a longer one; false at
  // the end of the file. Throws error for a record that cannot be read.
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
  // Throws error and grid_error.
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
// file cannot hold, are refused (error) unless drop, which leaves them out
// with a note. Notes (names shortened, indices as steps, what was left out) go
// to notes. In stages: the variables, the order of their fields, the
// superlabels, the byte order, the writing.
void export_records(const std::string& in, const std::string& out, std::optional<int> density, bool drop,
                    std::vector<std::string>& notes);
// checked_output_path: the path an output out is written to: out itself, or
// the file a symbolic link names. Refuses the input in (through any path), a
// directory and anything else but a regular file. Throws error.
std::string checked_output_path(const std::string& in, const std::string& out);

// ---- Time and level dimensions -------------------------------------------------------

// The time and the level dimension of a field (dataset::dims, -1 when none),
// among the dimensions beside its horizontal ones (others, in the variable's
// order). A dimension is time by its coordinate (axis T, standard_name time,
// units "... since ...") or, without one of these, when it is unlimited; a
// level by its coordinate's axis Z or its positive attribute. Of one other
// dimension, a level that is not also time-like is the level, anything else
// the time; of two or more, the first is the time and the second the level,
// unless the first is a level and the second a time. The record export and
// the plot both take a field's time and level by this rule.
struct time_level {
  int time_dim = -1, level_dim = -1;
};
time_level time_and_level(const dataset& d, std::span<const int> others);
// coordinate_of: the 1-D number coordinate variable of a dimension, or -1.
int coordinate_of(const dataset& d, int dim);

// ---- Default fills and history ----------------------------------------------------------

// default_fill: the fill value the NetCDF libraries give a type (which
// unwritten values hold); none for bytes, whose whole range is commonly data,
// and for text.
std::optional<double> default_fill(ncio::ntype t);
// history_line: "DATE: COMMAND", the line a program puts first in a file's
// history attribute (the local time, as "Wed Dec 30 22:53:03 2026").
std::string history_line(const std::string& command);

// ---- Record import ---------------------------------------------------------------------

// import_records: the record file in, on the grid grid_text names, as the
// NetCDF file out (written beside it and renamed when complete), without
// regridding; history is put into the file's history attribute. Throws
// error and grid_error.
void import_records(const std::string& in, const std::string& grid_text, const std::string& out,
                    const std::string& history);

// ---- The guard's hooks in the child -------------------------------------------------------

// zolka-nc runs in a child process that its parent watches (the guard, in
// the program). These are the child's side: the parent hands over the
// socket it listens on (guard_report_to), and sources and temporary files
// tell it what they open and make.
void guard_report_to(int fd);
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

}  // namespace zolka::cf
