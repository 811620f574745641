// Record files of the record program, read and written through its own record
// routines (recget, recup2, putfld2) on units of their own: the reader and
// writer, and a record file as the input of a run (record_source).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "base.h"
#include "jobctl.h"
#include "label.h"
#include "cf.h"
#include "numfmt.h"
#include "packing.h"
#include "recio.h"

namespace zolka::cf {

using ncio::nc_value;
using ncio::ntype;

namespace {

// A unit no other record file of this process uses: zolka-nc takes them from
// 31 on, clear of the record program's 11 to 15 and its text units 97 and 98.
int64_t free_unit() {
  for (int64_t u = 31; u < 97; ++u) {
    if (!unit_connected(u)) return u;
  }
  throw error("too many record files open at once");
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// ---- Units and their byte order ----------------------------------------------------

// record_unit: a unit connected to a record file, its byte order set through
// the unit's own FORT_CONVERTnn (the variable the record routines consult),
// which is put back as it was when the unit is closed.
struct record_unit {
  int64_t u = 0;
  std::string var;
  std::optional<std::string> saved;

  record_unit(const std::string& path, const std::string& shown, std::optional<bool> big) {
    u = free_unit();
    var = "FORT_CONVERT" + std::to_string(u);
    if (const char* s = std::getenv(var.c_str())) saved = s;
    if (big) ::setenv(var.c_str(), *big ? "BIG_ENDIAN" : "LITTLE_ENDIAN", 1);
    if (const int err = unit_connect(u, path, false); err != 0) {
      restore();
      throw error(shown + ": cannot open: " + std::strerror(err));
    }
  }
  ~record_unit() {
    unit_close(u);
    restore();
  }
  record_unit(const record_unit&) = delete;
  record_unit& operator=(const record_unit&) = delete;

 private:
  void restore() {
    if (saved) {
      ::setenv(var.c_str(), saved->c_str(), 1);
    } else {
      ::unsetenv(var.c_str());
    }
  }
};

void check_input_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw error(path + ": " + ncio::not_regular(st.st_mode));
}

bool netcdf_signature(const std::string& path) {
  check_input_kind(path);
  std::ifstream f(path, std::ios::binary);
  char b[8] = {};
  f.read(b, 8);
  const std::streamsize n = f.gcount();
  if (n >= 4 && b[0] == 'C' && b[1] == 'D' && b[2] == 'F' && (b[3] == 1 || b[3] == 2 || b[3] == 5)) return true;
  return n == 8 && std::memcmp(b, "\x89HDF\r\n\x1a\n", 8) == 0;
}

// ---- Reading -----------------------------------------------------------------------

namespace {

// The byte order of a record file from its first length marker, that of a
// label record (64 bytes); nullopt when the file starts otherwise.
std::optional<bool> marker_order(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char b[4] = {};
  if (!f.read(reinterpret_cast<char*>(b), 4)) return std::nullopt;
  if (b[0] == 64 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 64) return true;
  return std::nullopt;
}

}  // namespace

record_reader::record_reader(const std::string& path) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw error(path + ": cannot open: " + errno_text());
  if (S_ISDIR(st.st_mode)) throw error(path + ": is a directory");
  if (!S_ISREG(st.st_mode)) throw error(path + ": " + ncio::not_regular(st.st_mode));
  if (::access(path.c_str(), R_OK) != 0) throw error(path + ": cannot open: " + errno_text());
  const std::optional<bool> order = marker_order(path);
  unit_ = std::make_unique<record_unit>(path, path, order);
  big_ = unit_big_endian(unit_->u);
  file_words_ = static_cast<int64_t>(st.st_size) / 8;
  maxpk_ = 1024;
  ibuf_.assign(static_cast<size_t>(8 + maxpk_), 0);
}

record_reader::~record_reader() = default;

std::span<const int64_t> record_reader::label() const { return std::span<const int64_t>(ibuf_).first(8); }

int64_t record_reader::position() const {
  const int64_t rest = unit_remaining(unit_->u);
  struct stat st {};
  if (rest < 0 || ::stat(path_.c_str(), &st) != 0) throw error(path_ + ": cannot tell the position in the file");
  return static_cast<int64_t>(st.st_size) - rest;
}

void record_reader::rewind() {
  unit_rewind(unit_->u);
  number_ = 0;
}

void record_reader::seek(int64_t offset, int64_t number) {
  if (!unit_rewind(unit_->u) || !unit_skip(unit_->u, offset))
    throw error(path_ + ": cannot return to record " + std::to_string(number));
  number_ = number - 1;
}

bool record_reader::next() {
  const int64_t at = position();
  const std::string which = "record " + std::to_string(number_ + 1);
  for (;;) {
    bool ok = false;
    read_outcome how = read_outcome::failure;
    try {
      recget(unit_->u, -1, -1, -1, -1, ibuf_, maxpk_, ok, &how);
    } catch (const run_ended& e) {
      if (e.name == "LBLCHK")
        throw error(path_ + ": " + which + ": packing density " + std::to_string(ibuf_[7]) +
                        " in its label (0 to 32 are valid)");
      if (e.name != "RECGET" || e.code != -1)
        throw error(path_ + ": " + which + ": unreadable (" + e.name + " " + std::to_string(e.code) + ")");
      // A record longer than the buffer: its label is in the buffer; the buffer
      // grows to hold it and the record is read again.
      int64_t len = 0, nwds = 0, npack = 0;
      lblchk(len, nwds, npack, ibuf_);
      if (len - 8 > file_words_)
        throw error(path_ + ": " + which + ": its label promises " + std::to_string(len - 8) +
                        " data words, more than the file holds");
      maxpk_ = len - 8;
      ibuf_.resize(static_cast<size_t>(len));
      seek(at, number_ + 1);
      continue;
    }
    if (!ok) {
      if (how == read_outcome::end_of_file) return false;
      throw error(path_ + ": " + which + " cannot be read (cut short, or not a record file" +
                      (big_ ? ", read as big-endian)" : ")"));
    }
    offset_ = at;
    ++number_;
    return true;
  }
}

int64_t record_reader::values() const {
  int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf_);
  return nwds;
}

void record_reader::unpack(std::span<double> g) {
  try {
    recup2(g, ibuf_);
  } catch (const run_ended& e) {
    throw error(path_ + ": record " + std::to_string(number_) + ": cannot be unpacked (" + e.name + " " +
                    std::to_string(e.code) + ")");
  }
}

// ---- Writing -----------------------------------------------------------------------

record_writer::record_writer(const std::string& path, bool big)
    : path_(path), temp_(std::make_unique<temp_beside>(path)) {
  unit_ = std::make_unique<record_unit>(temp_->name(), path, big);
}

record_writer::~record_writer() {
  unit_.reset();
  temp_.reset();
}

void record_writer::write(std::span<const int64_t> label, std::span<double> g) {
  int64_t len = 0, nwds = 0, npack = 0;
  std::copy_n(label.begin(), 8, ibuf_.begin());
  try {
    lblchk(len, nwds, npack, std::span<const int64_t>(label.data(), 8));
    // Room for the record at any density the writer may choose.
    if (static_cast<int64_t>(ibuf_.size()) < nwds + 16) ibuf_.resize(static_cast<size_t>(nwds + 16));
    std::copy_n(label.begin(), 8, ibuf_.begin());
    putfld2(unit_->u, g, ibuf_, static_cast<int64_t>(ibuf_.size()) - 8);
  } catch (const run_ended& e) {
    const std::string which = "record " + std::to_string(written_ + 1) + " (" + name_chars(label[2]) + ")";
    if (e.name == "LBLCHK")
      throw error(path_ + ": " + which + ": packing density " + std::to_string(label[7]) +
                      " (0 to 32 are valid, 0 to 4 written)");
    if (e.name == "RECPUT") throw error(path_ + ": " + which + ": write failed: " + errno_text());
    throw error(path_ + ": " + which + ": cannot be written (" + e.name + " " + std::to_string(e.code) + ")");
  }
  ++written_;
}

void record_writer::commit() {
  unit_.reset();
  temp_->place();
  temp_.reset();
}

// ---- A record file as a source --------------------------------------------------------

namespace {

constexpr double exact_limit = 9007199254740992.0;  // 2^53: whole numbers a double holds exactly

// One field record of the file.
struct rec_field {
  int var = 0;
  size_t t = 0, l = 0;     // time and level index within its variable
  int64_t offset = 0;      // where its label starts
  int64_t number = 0;      // its record number, from 1
  int64_t seq = 0;         // its place among the field records, from 1
  int64_t w7 = 0, w8 = 0;  // descriptor and packing density
  bool cyclic = false;     // one column more than the grid's longitudes
};

struct rec_var {
  int64_t name_word = 0;
  std::string name;                    // the variable's name
  std::vector<int64_t> steps, levels;  // in order of first appearance
  std::map<int64_t, size_t> step_at, level_at;
  std::vector<int64_t> field;  // per (t, l), time outer: index into the fields, -1 none
  int time_dim = -1, level_dim = -1;
  bool own_column = false;  // a cyclic column that does not repeat the first column
};

// repeats_first: every row of the field (rows of n + 1 values) ends with its first value, bit for bit.
bool repeats_first(std::span<const double> g, int64_t n, int64_t rows) {
  for (int64_t j = 0; j < rows; ++j) {
    const double* row = g.data() + j * (n + 1);
    if (std::memcmp(row, row + n, sizeof(double)) != 0) return false;
  }
  return true;
}

// name_text: the name word's characters: four, or all eight when the last four are not blanks.
std::string name_text(int64_t word) {
  char image[8];
  std::memcpy(image, &word, 8);
  const bool four = std::memcmp(image + 4, "    ", 4) == 0;
  return std::string(image, four ? 4 : 8);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  return s.substr(a);
}

// A variable name from a record name: blanks trimmed, '/' (not allowed in names)
// and control characters turned into '_'.
std::string variable_name(const std::string& label_name) {
  std::string n = trimmed(label_name);
  for (char& c : n) {
    if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
  }
  return n.empty() ? "field" : n;
}

nc_value numbers(std::span<const double> v) { return nc_value::of_numbers(ntype::double_, v); }
nc_value number(double v) { return nc_value::of_number(ntype::double_, v); }

// A superlabel: its 80 characters and its label's name, then its step, level,
// dimensions, descriptor and density, and the number of field records before it.
struct label_text {
  std::string text;
  int64_t name_word = 0;
  std::array<int64_t, 6> words{};
  int64_t after = 0;
};
// The label the record program gives superlabels: name LABL, step 0, level 0,
// 10 x 1 words, descriptor 0, density 1.
constexpr std::array<int64_t, 6> standard_superlabel{0, 0, 10, 1, 0, 1};

std::string trimmed_end(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void check_exact(int64_t w, const std::string& file, const std::string& which) {
  if (std::fabs(static_cast<double>(w)) > exact_limit)
    throw error(file + ": " + which + ": label word " + std::to_string(w) + " is too large to carry");
}

// ---- The record import, stage by stage --------------------------------------------

// What a pass over the file finds: the variables (one per record name, in
// order of first appearance), the field records in file order, the
// superlabels, and the values of the longest field.
struct record_scan {
  std::vector<rec_var> vars;
  std::vector<rec_field> fields;
  std::vector<label_text> superlabels;
  int64_t most = 0;
};

// scan_records: every record of r, checked against the grid (nlon x nlat
// points, named grid_text); records of other kinds refused when whole, else
// left out with a note; values: a buffer for a record's values.
record_scan scan_records(record_reader& r, int64_t nlon, int64_t nlat, const std::string& grid_text, bool whole,
                         const std::string& path, std::vector<std::string>& left_out, std::vector<double>& values) {
  const std::string grid_size = std::to_string(nlon) + " x " + std::to_string(nlat);
  record_scan scan;
  std::vector<rec_var>& vars = scan.vars;
  std::vector<rec_field>& fields = scan.fields;
  std::vector<label_text>& superlabels = scan.superlabels;
  int64_t& most = scan.most;
  std::map<int64_t, int> var_of;
  const int64_t grid_kind = nc4to8("GRID"), labl = nc4to8("LABL");
  while (r.next()) {
    const std::span<const int64_t> lab = r.label();
    const std::string which =
        "record " + std::to_string(r.number()) + " (" + name_chars(lab[0]) + " " + name_chars(lab[2]) + ")";
    if (lab[0] == labl) {
      std::vector<double> words(static_cast<size_t>(std::max<int64_t>(r.values(), 10)));
      r.unpack(words);
      label_text s;
      s.text.assign(reinterpret_cast<const char*>(words.data()), 80);
      s.name_word = lab[2];
      for (int k = 0; k < 6; ++k) {
        const int64_t w = lab[static_cast<size_t>(k == 0 ? 1 : k + 2)];
        check_exact(w, path, which);
        s.words[static_cast<size_t>(k)] = w;
      }
      s.after = static_cast<int64_t>(fields.size());
      superlabels.push_back(std::move(s));
      continue;
    }
    if (lab[0] == nc4to8("ZONL") && !whole)
      throw error(path + ": " + which +
                      ": a zonal profile; zolka-nc regrids records of kind GRID only (zolka regrids a zonal record "
                      "onto one output column, and every later field of its run too)");
    if (lab[0] != grid_kind) {
      const std::string why =
          path + ": " + which + ": kind " + trimmed(name_chars(lab[0])) + " is not a field on the grid";
      if (whole) throw error(why + "; import carries GRID and LABL records only");
      left_out.push_back(why + "; left out");
      continue;
    }
    const int64_t ilg1 = lab[4], ilat = lab[5];
    if (ilat != nlat || (ilg1 != nlon && ilg1 != nlon + 1))
      throw error(path + ": " + which + " holds " + std::to_string(ilg1) + " x " + std::to_string(ilat) +
                      " values; grid " + grid_text + " has " + grid_size + " points (" + std::to_string(nlon + 1) +
                      " columns with the cyclic column)");
    for (int k : {1, 3, 6, 7}) check_exact(lab[static_cast<size_t>(k)], path, which);
    auto [it, fresh] = var_of.try_emplace(lab[2], static_cast<int>(vars.size()));
    if (fresh) {
      vars.emplace_back();
      vars.back().name_word = lab[2];
    }
    rec_var& v = vars[static_cast<size_t>(it->second)];
    rec_field f;
    f.var = it->second;
    f.t = v.step_at.try_emplace(lab[1], v.steps.size()).first->second;
    if (f.t == v.steps.size()) v.steps.push_back(lab[1]);
    f.l = v.level_at.try_emplace(lab[3], v.levels.size()).first->second;
    if (f.l == v.levels.size()) v.levels.push_back(lab[3]);
    f.offset = r.offset();
    f.number = r.number();
    f.seq = static_cast<int64_t>(fields.size()) + 1;
    f.w7 = lab[6];
    f.w8 = lab[7];
    f.cyclic = ilg1 == nlon + 1;
    most = std::max(most, r.values());
    if (whole && f.cyclic && !v.own_column) {
      if (values.size() < static_cast<size_t>(r.values())) values.resize(static_cast<size_t>(r.values()));
      r.unpack(values);
      v.own_column = !repeats_first(values, nlon, nlat);
    }
    fields.push_back(f);
  }
  if (fields.empty()) {
    throw error(path + (r.number() == 0 ? ": no records"
                                            : ": no field records (kind GRID) among its " + std::to_string(r.number()) +
                                                  " records"));
  }
  return scan;
}

// table_fields: each variable's fields by time step and level; a name with
// two fields of one step and level is refused.
void table_fields(std::vector<rec_var>& vars, const std::vector<rec_field>& fields, const std::string& path) {
  for (rec_var& v : vars) v.field.assign(v.steps.size() * v.levels.size(), -1);
  for (size_t k = 0; k < fields.size(); ++k) {
    const rec_field& f = fields[k];
    rec_var& v = vars[static_cast<size_t>(f.var)];
    int64_t& slot = v.field[f.t * v.levels.size() + f.l];
    if (slot >= 0) {
      const rec_field& g = fields[static_cast<size_t>(slot)];
      throw error(path + ": record " + std::to_string(f.number) + " (" + trimmed(name_chars(v.name_word)) +
                      ", step " + std::to_string(v.steps[f.t]) + ", level " + std::to_string(v.levels[f.l]) +
                      ") repeats record " + std::to_string(g.number) +
                      "; a name holds one field per time step and level");
    }
    slot = static_cast<int64_t>(k);
  }

}

// usual_order: the file order is the usual one when it runs through the time
// steps, each with every variable (in order of first appearance) and every
// level, and no field is absent; otherwise each variable keeps its records'
// numbers.
bool usual_order(const std::vector<rec_var>& vars, const std::vector<rec_field>& fields) {
  bool usual = true;
  int64_t seq = 0;
  size_t most_steps = 0;
  for (const rec_var& v : vars) most_steps = std::max(most_steps, v.steps.size());
  for (size_t t = 0; t < most_steps && usual; ++t) {
    for (const rec_var& v : vars) {
      if (t >= v.steps.size()) continue;
      for (size_t l = 0; l < v.levels.size(); ++l) {
        const int64_t k = v.field[t * v.levels.size() + l];
        if (k < 0 || fields[static_cast<size_t>(k)].seq != ++seq) usual = false;
      }
    }
  }
  return usual;
}

// file_attributes: the attributes of the file: the conventions, the byte order
// of a big-endian file, and the superlabels.
void file_attributes(dataset& d, bool big_endian, const std::vector<label_text>& superlabels) {
  d.attrs.push_back({"Conventions", nc_value::of_text("CF-1.8")});
  if (big_endian) d.attrs.push_back({"record_byte_order", nc_value::of_text("big_endian")});
  for (size_t k = 0; k < superlabels.size(); ++k) {
    const label_text& s = superlabels[k];
    const std::string key = "superlabel_" + std::to_string(k + 1);
    d.attrs.push_back({key, nc_value::of_text(trimmed_end(s.text))});
    d.attrs.push_back({key + "_after", nc_value::of_number(ntype::int_, static_cast<double>(s.after))});
    if (s.name_word != nc4to8("LABL") || s.words != standard_superlabel) {
      d.attrs.push_back({key + "_name", nc_value::of_text(name_text(s.name_word))});
      std::vector<double> w(s.words.begin(), s.words.end());
      d.attrs.push_back({key + "_label", numbers(w)});
    }
  }
}

}  // namespace

record_source::record_source(const std::string& path, const std::string& grid_text, bool whole) : path_(path) {
  if (grid_text.empty())
    throw error(path +
                    ": a record file: name its grid with --grid GRID (for example --grid r360x181 or --grid n32)");
  grid_ = record_grid(grid_text);  // the record program's own Gaussian latitudes
  reader_ = std::make_unique<record_reader>(path);
  record_reader& r = *reader_;
  const int64_t nlon = grid_.nlon, nlat = grid_.nlat;

  record_scan scan = scan_records(r, nlon, nlat, grid_text, whole, path, left_out_, values_);
  std::vector<rec_var>& vars = scan.vars;
  const std::vector<rec_field>& fields = scan.fields;
  field_words_ = scan.most;
  values_.resize(static_cast<size_t>(scan.most));
  table_fields(vars, fields, path);
  const bool usual = usual_order(vars, fields);

  // ---- The dataset: time and level axes shared by variables with the same steps
  // (levels), the horizontal axes, then one variable per record name.
  dataset& d = meta_;
  d.format = ncio::nc_format::offset64;
  std::vector<std::vector<int64_t>> time_axes, level_axes;
  auto axis_of = [](std::vector<std::vector<int64_t>>& axes_seen, const std::vector<int64_t>& vals) {
    for (size_t k = 0; k < axes_seen.size(); ++k) {
      if (axes_seen[k] == vals) return static_cast<int>(k);
    }
    axes_seen.push_back(vals);
    return static_cast<int>(axes_seen.size()) - 1;
  };
  for (rec_var& v : vars) {
    v.time_dim = axis_of(time_axes, v.steps);
    if (v.levels.size() > 1) v.level_dim = axis_of(level_axes, v.levels);
  }
  auto numbered = [](const char* base, size_t k) { return k == 0 ? std::string(base) : base + std::to_string(k + 1); };
  std::vector<int> time_dim, level_dim;
  for (size_t k = 0; k < time_axes.size(); ++k) {
    time_dim.push_back(static_cast<int>(d.dims.size()));
    d.dims.push_back({numbered("time", k), time_axes[k].size(), k == 0});
  }
  for (size_t k = 0; k < level_axes.size(); ++k) {
    level_dim.push_back(static_cast<int>(d.dims.size()));
    d.dims.push_back({numbered("lev", k), level_axes[k].size(), false});
  }
  const int lat_dim = static_cast<int>(d.dims.size());
  d.dims.push_back({"lat", static_cast<size_t>(nlat), false});
  const int lon_dim = static_cast<int>(d.dims.size());
  d.dims.push_back({"lon", static_cast<size_t>(nlon), false});

  auto add_var = [&](ds_var v, std::vector<double> values) {
    d.vars.push_back(std::move(v));
    coords_.push_back(std::move(values));
  };
  for (size_t k = 0; k < time_axes.size(); ++k) {
    ds_var x;
    x.name = d.dims[static_cast<size_t>(time_dim[k])].name;
    x.dims = {time_dim[k]};
    x.set("long_name", nc_value::of_text("time step"));
    x.set("axis", nc_value::of_text("T"));
    add_var(std::move(x), std::vector<double>(time_axes[k].begin(), time_axes[k].end()));
  }
  for (size_t k = 0; k < level_axes.size(); ++k) {
    ds_var x;
    x.name = d.dims[static_cast<size_t>(level_dim[k])].name;
    x.dims = {level_dim[k]};
    x.set("long_name", nc_value::of_text("level"));
    x.set("axis", nc_value::of_text("Z"));
    add_var(std::move(x), std::vector<double>(level_axes[k].begin(), level_axes[k].end()));
  }
  auto horizontal = [&](bool lat) {
    ds_var x;
    x.name = lat ? "lat" : "lon";
    x.dims = {lat ? lat_dim : lon_dim};
    x.set("long_name", nc_value::of_text(lat ? "latitude" : "longitude"));
    x.set("units", nc_value::of_text(lat ? "degrees_north" : "degrees_east"));
    x.set("standard_name", nc_value::of_text(lat ? "latitude" : "longitude"));
    x.set("axis", nc_value::of_text(lat ? "Y" : "X"));
    // Bounds only where the grid was given them; otherwise a reader forms the
    // record program's own from the coordinates.
    const bool given = (lat ? grid_.lat_bounds_source : grid_.lon_bounds_source) == "grid description";
    if (given) x.set("bounds", nc_value::of_text(lat ? "lat_bnds" : "lon_bnds"));
    add_var(std::move(x), lat ? grid_.lat : std::vector<double>(grid_.lon.begin(), grid_.lon.begin() + nlon));
    if (!given) return;
    if (!d.dim_index("bnds")) d.dims.push_back({"bnds", 2, false});
    ds_var b;
    b.name = lat ? "lat_bnds" : "lon_bnds";
    b.dims = {lat ? lat_dim : lon_dim, *d.dim_index("bnds")};
    std::vector<double> v;
    const std::vector<double>& e = lat ? grid_.lath : grid_.lonh;
    for (int64_t k = 0; k < (lat ? nlat : nlon); ++k) {
      v.push_back(e[static_cast<size_t>(k)]);
      v.push_back(e[static_cast<size_t>(k) + 1]);
    }
    add_var(std::move(b), std::move(v));
  };
  horizontal(true);
  horizontal(false);

  first_field_var_ = static_cast<int>(d.vars.size());
  for (rec_var& v : vars) {
    std::string n = variable_name(name_text(v.name_word));
    while (d.var_index(n) || d.dim_index(n)) n += "_";
    v.name = n;
    ds_var x;
    x.name = n;
    x.dims = {time_dim[static_cast<size_t>(v.time_dim)]};
    if (v.level_dim >= 0) x.dims.push_back(level_dim[static_cast<size_t>(v.level_dim)]);
    x.dims.push_back(lat_dim);
    x.dims.push_back(lon_dim);
    x.set("_FillValue", number(spval));
    x.set("missing_value", number(spval));
    x.set("record_name", nc_value::of_text(name_text(v.name_word)));
    if (v.levels.size() == 1) x.set("record_level", number(static_cast<double>(v.levels[0])));
    // A label word the same in every record is one value, else one per field
    // (time outer, level inner; 0 where the field is absent).
    auto per_field = [&](const char* attr, auto word, bool skip_zero) {
      std::vector<double> all;
      bool same = true, zero = true;
      for (int64_t k : v.field) {
        const double w = k < 0 ? 0.0 : static_cast<double>(word(fields[static_cast<size_t>(k)]));
        all.push_back(w);
        same = same && w == all.front();
        zero = zero && w == 0.0;
      }
      if (skip_zero && zero) return;
      x.set(attr, same ? number(all.front()) : numbers(all));
    };
    per_field(
        "record_descriptor", [](const rec_field& f) { return f.w7; }, true);
    per_field(
        "record_density", [](const rec_field& f) { return f.w8; }, false);
    per_field(
        "record_cyclic", [](const rec_field& f) { return f.cyclic ? 1 : 0; }, false);
    if (!usual)
      per_field(
          "record_number", [](const rec_field& f) { return f.seq; }, false);
    std::vector<placed> where;
    for (int64_t k : v.field) {
      if (k < 0) {
        where.push_back({-1, 0, false});
      } else {
        const rec_field& f = fields[static_cast<size_t>(k)];
        where.push_back({f.offset, f.number, f.cyclic});
      }
    }
    // A cyclic column of values of its own is kept beside the field.
    ds_var c;
    if (v.own_column) {
      c.name = n + "_cyclic";
      while (d.var_index(c.name) || d.dim_index(c.name) || c.name == n) c.name += "_";
      c.dims = x.dims;
      c.dims.pop_back();
      c.set("long_name",
            nc_value::of_text("the last column of the records of " + n + ", where they do not repeat the first"));
      c.set("_FillValue", number(spval));
      x.set("record_cyclic_column", nc_value::of_text(c.name));
    }
    add_var(std::move(x), {});
    vars_.push_back({where, v.levels.size(), false});
    if (v.own_column) {
      add_var(std::move(c), {});
      vars_.push_back({std::move(where), v.levels.size(), true});
    }
  }

  file_attributes(d, r.big_endian(), scan.superlabels);
}

record_source::~record_source() = default;

void record_source::read(int v, std::span<const size_t> start, std::span<const size_t> count, ncio::nc_slab& out) {
  const size_t vi = static_cast<size_t>(v);
  const ds_var& x = meta_.vars[vi];
  out.type = ntype::double_;
  size_t n = 1;
  for (size_t c : count) n *= c;
  out.count = n;
  if (out.bytes.size() < n * sizeof(double)) out.bytes.resize(n * sizeof(double));
  double* o = reinterpret_cast<double*>(out.bytes.data());

  if (v < first_field_var_) {
    // A coordinate or bounds variable: 1-D or (n, 2).
    const std::vector<double>& c = coords_[vi];
    const size_t width = x.dims.size() == 2 ? 2 : 1;
    size_t k = 0;
    for (size_t i = 0; i < count[0]; ++i) {
      for (size_t b = 0; b < (width == 2 ? count[1] : 1); ++b) {
        const double y = c[(start[0] + i) * width + (width == 2 ? start[1] + b : 0)];
        std::memcpy(o + k++, &y, sizeof y);
      }
    }
    return;
  }

  // A field variable: (time, [level,] lat, lon), or its cyclic column (time,
  // [level,] lat). Each field is read from its record; an absent one is
  // missing throughout.
  const field_table& ft = vars_[vi - static_cast<size_t>(first_field_var_)];
  if (ft.column_only) {
    read_columns(ft, x.dims.size() == 3, start, count, o);
    return;
  }
  const bool levels = x.dims.size() == 4;
  const size_t nl = ft.nlev;
  const size_t t0 = start[0], nt = count[0];
  const size_t l0 = levels ? start[1] : 0, nls = levels ? count[1] : 1;
  const size_t j0 = start[x.dims.size() - 2], nj = count[x.dims.size() - 2];
  const size_t i0 = start[x.dims.size() - 1], ni = count[x.dims.size() - 1];
  const size_t nlon = static_cast<size_t>(grid_.nlon);
  size_t k = 0;
  for (size_t t = t0; t < t0 + nt; ++t) {
    for (size_t l = l0; l < l0 + nls; ++l) {
      const placed& p = ft.fields[t * nl + l];
      if (p.offset < 0) {
        for (size_t q = 0; q < nj * ni; ++q) {
          const double y = spval;
          std::memcpy(o + k++, &y, sizeof y);
        }
        continue;
      }
      read_record(p);
      const size_t row = p.cyclic ? nlon + 1 : nlon;
      for (size_t j = j0; j < j0 + nj; ++j) {
        std::memcpy(o + k, values_.data() + j * row + i0, ni * sizeof(double));
        k += ni;
      }
    }
  }
}

void record_source::read_columns(const field_table& ft, bool levels, std::span<const size_t> start,
                                 std::span<const size_t> count, double* o) {
  const size_t nl = ft.nlev;
  const size_t t0 = start[0], nt = count[0];
  const size_t l0 = levels ? start[1] : 0, nls = levels ? count[1] : 1;
  const size_t j0 = start[levels ? 2 : 1], nj = count[levels ? 2 : 1];
  const size_t nlon = static_cast<size_t>(grid_.nlon);
  size_t k = 0;
  for (size_t t = t0; t < t0 + nt; ++t) {
    for (size_t l = l0; l < l0 + nls; ++l) {
      const placed& p = ft.fields[t * nl + l];
      const bool has = p.offset >= 0 && p.cyclic;
      if (has) read_record(p);
      for (size_t j = j0; j < j0 + nj; ++j) {
        const double y = has ? values_[j * (nlon + 1) + nlon] : spval;
        std::memcpy(o + k++, &y, sizeof y);
      }
    }
  }
}

void record_source::read_record(const placed& p) {
  reader_->seek(p.offset, p.number);
  if (!reader_->next())
    throw error(path_ + ": record " + std::to_string(p.number) + " is gone (the file changed while read)");
  if (reader_->values() > field_words_)
    throw error(path_ + ": record " + std::to_string(p.number) + " changed while the file was read");
  reader_->unpack(values_);
}

std::unique_ptr<field_source> open_source(const std::string& path, const std::string& grid_text) {
  // A file that starts as a record file does, or any file with --grid, is read
  // as records; anything else (no file, a directory, other bytes) is left to
  // the NetCDF layer and its messages.
  struct stat st {};
  const bool netcdf = netcdf_signature(path);
  const bool readable = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  if (netcdf && !grid_text.empty())
    throw error(path + ": a NetCDF file; --grid names the grid of a record file input only");
  if (netcdf || !readable || (grid_text.empty() && !marker_order(path)))
    return std::make_unique<nc_source>(path);
  return std::make_unique<record_source>(path, grid_text, false);
}

}  // namespace zolka::cf
