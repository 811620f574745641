// The bridge between record files and NetCDF: the record export (NetCDF
// fields as records) and import (records as NetCDF), a record file as the
// output of a run (written as NetCDF beside it and exported when complete),
// the checks on an output's path, and the history line.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>

#include "base.h"
#include "jobctl.h"
#include "cf.h"
#include "numfmt.h"

namespace zolka::cf {

using ncio::nc_slab;
using ncio::nc_value;
using ncio::ntype;

std::string checked_output_path(const std::string& in, const std::string& out) {
  struct stat so {};
  struct stat si {};
  if (::stat(out.c_str(), &so) != 0) return out;
  if (S_ISDIR(so.st_mode)) throw error(out + ": is a directory");
  if (::stat(in.c_str(), &si) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
    throw error(out + ": is the input file " + in + "; the output may not be the input");
  if (!S_ISREG(so.st_mode)) throw error(out + ": not a regular file; it is not replaced");
  struct stat sl {};
  if (::lstat(out.c_str(), &sl) == 0 && S_ISLNK(sl.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(out.c_str(), real)) return real;
  }
  return out;
}

namespace {

constexpr double exact_limit = 9007199254740992.0;  // 2^53

void note(const std::string& text) {
  const std::string line = "zolka-nc: note: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}


// The environment's choice of byte order for every record unit, if it makes one.
std::optional<bool> environment_big_endian() {
  const char* v = std::getenv("F_UFMTENDIAN");
  if (!v) return std::nullopt;
  std::string s(v);
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (s == "big") return true;
  if (s == "little") return false;
  return std::nullopt;
}

// The label words along a dimension: its coordinate's values when they are all
// whole numbers, else the index from 1.
std::vector<int64_t> words_along(field_source& src, int dim, const char* what, std::vector<std::string>& notes) {
  const dataset& d = src.meta();
  const size_t n = d.dims[static_cast<size_t>(dim)].len;
  std::vector<int64_t> w(n);
  for (size_t k = 0; k < n; ++k) w[k] = static_cast<int64_t>(k) + 1;
  const int c = coordinate_of(d, dim);
  if (c < 0 || n == 0) return w;
  nc_slab s;
  const std::vector<size_t> start{0}, count{n};
  src.read(c, start, count, s);
  for (size_t k = 0; k < n; ++k) {
    const double x = ncio::number_at(s, k);
    if (!(std::fabs(x) <= exact_limit) || x != std::floor(x)) {
      notes.push_back(src.name() + ": the values of '" + d.vars[static_cast<size_t>(c)].name +
                      "' are not all whole numbers; the " + what + " of the records count from 1");
      for (size_t q = 0; q < n; ++q) w[q] = static_cast<int64_t>(q) + 1;
      return w;
    }
    w[k] = static_cast<int64_t>(x);
  }
  return w;
}

// The name word of a record name of up to eight characters (the first four a
// name word's, the other four its blanks unless given).
int64_t name_word_of(const std::string& n) {
  char image[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(image, n.data(), std::min<size_t>(n.size(), 8));
  if (n.size() <= 4) return nc4to8(n);
  int64_t w = 0;
  std::memcpy(&w, image, 8);
  return w;
}

// The record name of a variable: its record_name, else its first four characters.
std::string record_name_of(const ds_var& v) {
  if (const auto rn = v.text("record_name"); rn && !rn->empty() && rn->size() <= 8) return *rn;
  return v.name.substr(0, 4);
}

// fraction_of: the variable whose fractions (--frac) variable f holds: one
// that names f in its ancillary_variables, f having units 1.
std::optional<int> fraction_of(const dataset& d, int f) {
  const ds_var& x = d.vars[static_cast<size_t>(f)];
  if (x.text("units") != std::optional<std::string>("1")) return std::nullopt;
  for (size_t k = 0; k < d.vars.size(); ++k) {
    const auto anc = d.vars[k].text("ancillary_variables");
    if (!anc || static_cast<int>(k) == f) continue;
    size_t a = 0;
    while (a < anc->size()) {
      const size_t b = std::min(anc->find(' ', a), anc->size());
      if (anc->compare(a, b - a, x.name) == 0 && b - a == x.name.size()) return static_cast<int>(k);
      a = b + 1;
    }
  }
  return std::nullopt;
}

// One variable exported.
struct exported {
  int var = -1;
  int time_dim = -1, level_dim = -1;  // dataset dims, -1 none
  std::vector<size_t> pos;            // time and level positions among the variable's dims
  std::vector<int64_t> steps, levels;
  int64_t name_word = 0;
  value_rules rules;
  bool lat_first = true;
  int column_var = -1;  // the record's own cyclic columns (record_cyclic_column), -1 none
  size_t nfields() const { return steps.size() * levels.size(); }
};

// A label word of field k of variable v from attribute name: one value for
// every field, or one per field.
std::optional<double> word_attr(const ds_var& v, const char* name, size_t k, size_t n, const std::string& file) {
  const nc_value* a = v.attr(name);
  if (!a) return std::nullopt;
  const size_t c = a->count();
  if (!ncio::is_numeric(a->type) || (c != 1 && c != n))
    throw input_error(file, v.name, std::string("attribute ") + name + " holds " + std::to_string(c) +
                    " values; expected 1 or one per field (" + std::to_string(n) + ")");
  const double x = *a->number(c == 1 ? 0 : k);
  if (!(std::fabs(x) <= exact_limit) || x != std::floor(x))
    throw input_error(file, v.name, std::string("attribute ") + name + " holds " + number_text(x) +
                    ", not a label word (a whole number)");
  return x;
}

// ---- The record export, stage by stage --------------------------------------------

// One field written: of variable vars[var], time step t and level l, at
// place key in the file.
struct field {
  size_t var, t, l;
  double key;
};

// A superlabel: its text (80 characters), the number of fields before it,
// and its label.
struct label_record {
  std::string text;
  double after;
  std::array<int64_t, 8> label;
};

// record_name_word: the record name of variable k: its record_name; for the
// fractions of a field (--frac: units 1, named by the field's
// ancillary_variables), the field's record name, up to four characters,
// followed by FRAC; else the first four characters of its name.
int64_t record_name_word(const dataset& d, size_t k, std::vector<std::string>& notes, const std::string& in) {
  const ds_var& v = d.vars[k];
  if (const auto rn = v.text("record_name")) {
    if (rn->empty() || rn->size() > 8)
      throw input_error(in, v.name, "record_name '" + *rn + "' is not a record name (1 to 8 characters)");
    return name_word_of(*rn);
  }
  if (const auto of = fraction_of(d, static_cast<int>(k))) {
    // The fractions of a field (--frac) follow its records under its name
    // with FRAC after it; by the first four characters of its own name they
    // would take the field's.
    std::string base = record_name_of(d.vars[static_cast<size_t>(*of)]).substr(0, 4);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    notes.push_back("variable '" + v.name + "' (the fractions of '" + d.vars[static_cast<size_t>(*of)].name +
                    "') written as records named '" + base + "FRAC'");
    return name_word_of(base + "FRAC");
  }
  if (v.name.size() > 4)
    notes.push_back("variable '" + v.name + "' written as records named '" + v.name.substr(0, 4) + "'");
  return nc4to8(v.name);
}

// own_column_var: the variable import kept a field's own cyclic columns in
// (record_cyclic_column: (time, [level,] lat) of the field's dimensions), or -1.
int own_column_var(const dataset& d, const ds_var& v, const axes& a) {
  const auto cn = v.text("record_cyclic_column");
  if (!cn) return -1;
  const auto c = d.var_index(*cn);
  if (!c) return -1;
  const ds_var& x = d.vars[static_cast<size_t>(*c)];
  bool fits = ncio::is_numeric(x.type) && x.dims.size() + 1 == v.dims.size();
  for (int dim : x.dims)
    fits = fits && dim != a.lon_dim && std::find(v.dims.begin(), v.dims.end(), dim) != v.dims.end();
  return fits ? *c : -1;
}

// exported_variables: every number field on the horizontal grid, with its
// time and level axes (one rule with every reader), label words and record
// name; what a record file cannot hold refused, or left out when drop.
std::vector<exported> exported_variables(field_source& src, const axes& a, bool drop, std::vector<std::string>& notes,
                                         const std::string& in) {
  const dataset& d = src.meta();
  std::vector<exported> vars;
  std::map<int64_t, std::string> names;
  // A record file holds neither groups nor text: what it cannot hold is
  // refused, or left out with a note when asked to.
  auto left_out = [&](const std::string& what) {
    if (!drop) throw error(in + ": " + what + "; a record file cannot hold it (--drop-unsupported leaves it out)");
    notes.push_back(in + ": " + what + "; left out");
  };
  if (!d.groups.empty())
    left_out("the group '" + d.groups.front().name + "' (" + std::to_string(d.groups.size()) +
             (d.groups.size() == 1 ? " group" : " groups") + " below the root group)");
  for (size_t k = 0; k < d.vars.size(); ++k) {
    const ds_var& v = d.vars[k];
    if (v.group >= 0) continue;
    const auto lat_at = std::find(v.dims.begin(), v.dims.end(), a.lat_dim);
    const auto lon_at = std::find(v.dims.begin(), v.dims.end(), a.lon_dim);
    if (lat_at == v.dims.end() || lon_at == v.dims.end()) continue;
    if (!ncio::is_numeric(v.type)) {
      left_out("variable '" + v.name + "' holds " + ncio::type_name(v.type) + " values");
      continue;
    }
    exported e;
    e.var = static_cast<int>(k);
    e.lat_first = lat_at < lon_at;
    e.rules = rules_of(v, in);
    std::vector<size_t> others;
    for (size_t q = 0; q < v.dims.size(); ++q) {
      if (v.dims[q] != a.lat_dim && v.dims[q] != a.lon_dim) others.push_back(q);
    }
    if (others.size() > 2)
      throw error(in + ": variable '" + v.name + "' has " + std::to_string(others.size()) +
                      " dimensions beside latitude and longitude; a record holds one time step and one level");
    std::vector<int> other_dims;
    for (size_t q : others) other_dims.push_back(v.dims[q]);
    const time_level tl = time_and_level(d, other_dims);
    auto position = [&](int dim) {
      for (size_t q : others) {
        if (v.dims[q] == dim) return q;
      }
      return std::numeric_limits<size_t>::max();
    };
    e.time_dim = tl.time_dim;
    e.level_dim = tl.level_dim;
    e.pos = {position(tl.time_dim), position(tl.level_dim)};
    e.steps = e.time_dim >= 0 ? words_along(src, e.time_dim, "time steps", notes) : std::vector<int64_t>{0};
    if (e.level_dim >= 0) {
      e.levels = words_along(src, e.level_dim, "levels", notes);
    } else {
      const auto l = word_attr(v, "record_level", 0, 1, in);
      e.levels = {l ? static_cast<int64_t>(*l) : 1};
    }
    e.name_word = record_name_word(d, k, notes, in);
    e.column_var = own_column_var(d, v, a);
    auto [it, fresh] = names.try_emplace(e.name_word, v.name);
    if (!fresh)
      throw error(in + ": variables '" + it->second + "' and '" + v.name + "' would both be records named '" +
                      name_chars(e.name_word) + "'; a record_name attribute on one of them tells them apart");
    vars.push_back(std::move(e));
  }
  if (vars.empty()) throw error(in + ": no variable on the horizontal grid to export");

  return vars;
}

// record_order: the fields in the order written: record_number's when every
// variable has it, else time steps outermost, then variables, then levels.
std::vector<field> record_order(const dataset& d, const std::vector<exported>& vars, const std::string& in) {
  bool numbered = true;
  for (const exported& e : vars) {
    const nc_value* rn = d.vars[static_cast<size_t>(e.var)].attr("record_number");
    numbered = numbered && rn && rn->count() == e.nfields();
  }
  std::vector<field> fields;
  size_t most_steps = 0;
  for (const exported& e : vars) most_steps = std::max(most_steps, e.steps.size());
  double seq = 0;
  for (size_t t = 0; t < most_steps; ++t) {
    for (size_t k = 0; k < vars.size(); ++k) {
      const exported& e = vars[k];
      if (t >= e.steps.size()) continue;
      for (size_t l = 0; l < e.levels.size(); ++l) {
        double key = ++seq;
        if (numbered) {
          key =
              *word_attr(d.vars[static_cast<size_t>(e.var)], "record_number", t * e.levels.size() + l, e.nfields(), in);
          if (key <= 0) continue;  // a field the record file did not have
        }
        fields.push_back({k, t, l, key});
      }
    }
  }
  std::stable_sort(fields.begin(), fields.end(), [](const field& x, const field& y) { return x.key < y.key; });

  return fields;
}

// superlabels_of: the superlabels of the file's attributes, by the number of
// fields before each.
std::vector<label_record> superlabels_of(const dataset& d, const std::string& in) {
  std::vector<label_record> supers;
  for (size_t k = 1;; ++k) {
    const std::string key = "superlabel_" + std::to_string(k);
    const ds_attr* at = nullptr;
    for (const ds_attr& x : d.attrs) {
      if (x.name == key) at = &x;
    }
    if (!at) break;
    auto global = [&](const std::string& n) -> const nc_value* {
      for (const ds_attr& x : d.attrs) {
        if (x.name == n) return &x.value;
      }
      return nullptr;
    };
    label_record s;
    s.text = at->value.as_text().value_or("");
    if (s.text.size() > 80) throw error(in + ": attribute " + key + " holds more than 80 characters");
    s.text.resize(80, ' ');
    const nc_value* after = global(key + "_after");
    s.after = after && after->number() ? *after->number() : 0;
    const nc_value* name = global(key + "_name");
    const nc_value* words = global(key + "_label");
    std::array<int64_t, 6> w{0, 0, 10, 1, 0, 1};
    if (words) {
      if (words->count() != 6 || !ncio::is_numeric(words->type))
        throw error(in + ": attribute " + key + "_label holds " + std::to_string(words->count()) +
                        " values; expected 6 (step, level, dimensions, descriptor, density)");
      for (size_t q = 0; q < 6; ++q) w[q] = static_cast<int64_t>(*words->number(q));
    }
    const std::string nm = name && name->as_text() ? *name->as_text() : "LABL";
    s.label = {nc4to8("LABL"), w[0], name_word_of(nm), w[1], w[2], w[3], w[4], w[5]};
    supers.push_back(std::move(s));
  }
  std::stable_sort(supers.begin(), supers.end(),
                   [](const label_record& x, const label_record& y) { return x.after < y.after; });

  return supers;
}

// big_endian_of: the byte order: the environment's, else the one the file came in.
bool big_endian_of(const dataset& d) {
  bool big = false;
  if (const auto e = environment_big_endian()) {
    big = *e;
  } else {
    for (const ds_attr& x : d.attrs) {
      if (x.name == "record_byte_order") big = x.value.as_text() == std::optional<std::string>("big_endian");
    }
  }

  return big;
}

// write_fields: the fields in their order, superlabels at their places, into w.
void write_fields(field_source& src, const axes& a, const hgrid& g, const std::vector<exported>& vars,
                  const std::vector<field>& fields, const std::vector<label_record>& supers,
                  std::optional<int> density, record_writer& w, const std::string& in) {
  const dataset& d = src.meta();
  const int64_t nlon = g.nlon, ncol = g.ncol, nlat = g.nlat;
  std::vector<double> text(10);
  size_t next_super = 0;
  auto supers_before = [&](double key) {
    for (; next_super < supers.size() && supers[next_super].after < key; ++next_super) {
      std::memcpy(text.data(), supers[next_super].text.data(), 80);
      w.write(supers[next_super].label, text);
    }
  };

  const size_t rows = static_cast<size_t>(nlat);
  std::vector<double> taken(static_cast<size_t>(ncol * nlat)), values(static_cast<size_t>((nlon + 1) * nlat));
  nc_slab slab, column_slab;
  placement p;
  std::vector<size_t> start, count, column_start, column_count;
  for (const field& f : fields) {
    supers_before(f.key);
    const exported& e = vars[f.var];
    const ds_var& v = d.vars[static_cast<size_t>(e.var)];
    const size_t k = f.t * e.levels.size() + f.l;
    const size_t n = e.nfields();
    const auto cyc = word_attr(v, "record_cyclic", k, n, in);
    const bool cyclic = cyc ? *cyc != 0 : (ncol > nlon || g.lon[0] == 0.0);
    const bool own_column = cyclic && ncol > nlon;  // the file's repeated column is written as it is
    start.assign(v.dims.size(), 0);
    count.assign(v.dims.size(), 1);
    for (size_t q = 0; q < v.dims.size(); ++q) {
      if (v.dims[q] == a.lat_dim || v.dims[q] == a.lon_dim) count[q] = d.dims[static_cast<size_t>(v.dims[q])].len;
    }
    if (e.pos[0] != std::numeric_limits<size_t>::max()) start[e.pos[0]] = f.t;
    if (e.pos[1] != std::numeric_limits<size_t>::max()) start[e.pos[1]] = f.l;
    src.read(e.var, start, count, slab);

    p.ilg = own_column ? ncol : nlon;
    p.ilat = nlat;
    p.col.clear();
    p.row.clear();
    for (int64_t i = 0; i < p.ilg; ++i)
      p.col.push_back(e.lat_first ? static_cast<size_t>(i) : static_cast<size_t>(i) * rows);
    for (size_t j = 0; j < rows; ++j) {
      const size_t r = g.north_to_south ? rows - 1 - j : j;
      p.row.push_back(e.lat_first ? r * static_cast<size_t>(ncol) : r);
    }
    p.slab_count = static_cast<size_t>(ncol) * rows;
    const int64_t ilg1 = cyclic ? nlon + 1 : nlon;
    const std::span<double> out_values(values.data(), static_cast<size_t>(ilg1 * nlat));
    if (own_column || !cyclic) {
      decode_field(e.rules, slab, p, out_values);
    } else {
      decode_field(e.rules, slab, p, std::span<double>(taken.data(), static_cast<size_t>(nlon * nlat)));
      // The cyclic column: the record's own where the import kept one, else the first column.
      const bool kept = e.column_var >= 0;
      if (kept) {
        const ds_var& c = d.vars[static_cast<size_t>(e.column_var)];
        std::vector<size_t>& cs = column_start;
        cs.assign(c.dims.size(), 0);
        column_count.assign(c.dims.size(), 1);
        for (size_t q = 0; q < c.dims.size(); ++q) {
          if (c.dims[q] == a.lat_dim) column_count[q] = rows;
          if (c.dims[q] == e.time_dim) cs[q] = f.t;
          if (c.dims[q] == e.level_dim) cs[q] = f.l;
        }
        src.read(e.column_var, cs, column_count, column_slab);
      }
      for (size_t j = 0; j < rows; ++j) {
        const double* src_row = taken.data() + j * static_cast<size_t>(nlon);
        double* dst = values.data() + j * static_cast<size_t>(ilg1);
        std::copy_n(src_row, nlon, dst);
        dst[nlon] = kept ? ncio::number_at(column_slab, g.north_to_south ? rows - 1 - j : j) : src_row[0];
      }
    }
    const auto w7 = word_attr(v, "record_descriptor", k, n, in);
    const auto w8 = word_attr(v, "record_density", k, n, in);
    const std::array<int64_t, 8> label{nc4to8("GRID"),
                                       e.steps[f.t],
                                       e.name_word,
                                       e.levels[f.l],
                                       ilg1,
                                       nlat,
                                       w7 ? static_cast<int64_t>(*w7) : 0,
                                       density ? *density
                                       : w8    ? static_cast<int64_t>(*w8)
                                               : 1};
    w.write(label, out_values);
  }
  supers_before(HUGE_VAL);
}

}  // namespace

void export_records(const std::string& in, const std::string& out, std::optional<int> density, bool drop,
                    std::vector<std::string>& notes) {
  nc_source src(in);
  const dataset& d = src.meta();
  const axes a = find_axes(d, {}, in);
  const hgrid g = grid_of(src, a);
  const std::vector<exported> vars = exported_variables(src, a, drop, notes, in);
  const std::vector<field> fields = record_order(d, vars, in);
  const std::vector<label_record> supers = superlabels_of(d, in);
  record_writer w(out, big_endian_of(d));
  write_fields(src, a, g, vars, fields, supers, density, w, in);
  src.close();  // before the output is placed, as in a run
  w.commit();
}

// ---- A record file as the output of a run ----------------------------------------------

namespace {

// rec_sink: the run's output written as NetCDF to a file beside the output,
// exported to the output when complete, and removed.
class rec_sink : public field_sink {
 public:
  rec_sink(std::string path, std::optional<int> density)
      : path_(std::move(path)), density_(density), between_file_(path_), between_(between_file_.name()) {}
  ~rec_sink() override { nc_.reset(); }
  void define(const dataset& d) override {
    nc_ = std::make_unique<nc_sink>(between_);
    nc_->define(d);
  }
  void write(int v, std::span<const size_t> start, std::span<const size_t> count, const nc_slab& in) override {
    nc_->write(v, start, count, in);
  }
  void commit() override {
    nc_->commit();
    nc_.reset();
    std::vector<std::string> notes;
    try {
      export_records(between_, path_, density_, true, notes);
    } catch (const error& e) {
      // Messages name the output, not the file between.
      std::string m = e.what();
      if (m.rfind(between_, 0) == 0) m = path_ + m.substr(between_.size());
      throw error(m);
    }
    for (std::string s : notes) {
      // Notes name the output too.
      for (size_t at = s.find(between_); at != std::string::npos; at = s.find(between_, at + path_.size()))
        s.replace(at, between_.size(), path_);
      note(s);
    }
  }

 private:
  std::string path_;
  std::optional<int> density_;
  temp_beside between_file_;  // removed with the sink, whatever happens
  std::string between_;
  std::unique_ptr<nc_sink> nc_;
};

}  // namespace

std::unique_ptr<field_sink> make_sink(const std::string& path, bool records, std::optional<int> density) {
  if (records) return std::make_unique<rec_sink>(path, density);
  return std::make_unique<nc_sink>(path);
}

// ---- History -----------------------------------------------------------------------------

std::string history_line(const std::string& command) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char b[64];
  std::strftime(b, sizeof b, "%a %b %d %H:%M:%S %Y", &tm);
  return std::string(b) + ": " + command;
}

// ---- The record import ---------------------------------------------------------------------

namespace {

// Every value of variable v, one field (the last two dimensions) at a time.
void copy_variable(field_source& src, int v, field_sink& sink) {
  const dataset& d = src.meta();
  const ds_var& x = d.vars[static_cast<size_t>(v)];
  const size_t n = x.dims.size();
  std::vector<size_t> len, start(n, 0), count(n, 1);
  for (int k : x.dims) len.push_back(d.dims[static_cast<size_t>(k)].len);
  const size_t lead = n > 2 ? n - 2 : 0;
  for (size_t q = lead; q < n; ++q) count[q] = len[q];
  for (size_t q = 0; q < n; ++q) {
    if (len[q] == 0) return;
  }
  nc_slab slab;
  for (;;) {
    src.read(v, start, count, slab);
    sink.write(v, start, count, slab);
    size_t q = lead;
    while (q > 0 && ++start[q - 1] == len[q - 1]) start[--q] = 0;
    if (q == 0) return;
  }
}

}  // namespace

void import_records(const std::string& in, const std::string& grid_text, const std::string& out,
                    const std::string& history) {
  record_source src(in, grid_text, true);
  dataset d = src.meta();
  d.attrs.push_back({"history", nc_value::of_text(history)});
  nc_sink sink(out);
  sink.define(d);
  for (size_t v = 0; v < d.vars.size(); ++v) copy_variable(src, static_cast<int>(v), sink);
  sink.commit();
}

}  // namespace zolka::cf
