// The command line: both forms (an operator "remapbil,GRID" or "-a METHOD -g
// GRID"), the options, --help and --version. The options are one table (names,
// value, what each sets, its entry of --help); CDO's operators and options are
// another, each saying what to use instead. parse_command_line reads the
// options, then takes the method and the grid, the files, and checks what
// goes together.
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "ncdriver.h"

namespace zolka::ncdriver {

namespace {

// A word of a value table: the value a word of the command line stands for.
template <class T>
struct word_row {
  // Compared whole and case-sensitively by lookup, so each accepted spelling needs a row of its
  // own: "bil" and "bilinear" are two rows with one value.
  const char* word;
  T value;
};

// Scans the table in order and returns the value of the first row whose word equals w exactly; N
// is deduced from the array, so a table can grow without touching its callers. An unknown word
// gives an empty optional and no error, which leaves the wording of the refusal to the caller.
template <class T, size_t N>
std::optional<T> lookup(const word_row<T> (&table)[N], std::string_view w) {
  for (const word_row<T>& r : table) {
    if (w == r.word) return r.value;
  }
  return std::nullopt;
}

// The names of the methods (-a), and the remapping operators.
constexpr word_row<method> method_words[] = {
    {"bil", method::bilinear}, {"bilinear", method::bilinear},
    {"bic", method::bicubic},  {"bicubic", method::bicubic},
    {"con", method::conservative}, {"conservative", method::conservative}, {"aave", method::conservative},
};
// Read for the map-writing operators too: take_method_and_grid turns "genbil" into "remapbil"
// before it looks here. A row added to this table therefore also makes the matching gen operator
// accepted.
constexpr word_row<method> remap_operators[] = {
    {"remapbil", method::bilinear},
    {"remapbic", method::bicubic},
    {"remapcon", method::conservative},
};

// The neighbour methods, made as maps of the grids' centres.
constexpr word_row<remap::map_kind> neighbour_words[] = {
    {"nn", remap::map_kind::nearest},
    {"nearest", remap::map_kind::nearest},
    {"dis", remap::map_kind::distance},
    {"distance", remap::map_kind::distance},
};
// Shares no word with remap_operators, so an operator name yields either a method or a neighbour
// kind and not both. As with that table, the gen forms are looked up here after their prefix is
// exchanged: "gennn" becomes "remapnn".
constexpr word_row<remap::map_kind> neighbour_operators[] = {
    {"remapnn", remap::map_kind::nearest},
    {"remapdis", remap::map_kind::distance},
};

std::optional<method> method_of(std::string_view s) { return lookup(method_words, s); }

// The tail of set_method's refusal. It is written by hand, so a word added to method_words or
// neighbour_words has to be added here as well for the message to name it.
constexpr const char* supported =
    "supported: bil (bilinear), bic (bicubic), con (conservative, aave), nn (nearest), dis (distance)";

// Cuts at every comma and keeps empty pieces: "tas,pr" gives two items, "tas," gives "tas" and "",
// and an empty string gives one empty item. The callers count on this, since set_vars and set_pair
// refuse empty names instead of quietly skipping them.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    const size_t b = s.find(',', a);
    // At the last piece there is no further comma, so the length must be npos; b - a would then be
    // a wrapped-around number and not a real length.
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

// quoted: an argument as a shell would need it, for the history line.
std::string quoted(const std::string& a) {
  // The characters listed have no special meaning to a shell, so such an argument stays bare
  // ("remapbil,r360x180"). Anything else is quoted, and so is the empty argument, which would
  // otherwise vanish from the history line.
  if (!a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                        "_-+=,./:@%") == std::string::npos)
    return a;
  std::string q = "'";
  // Inside single quotes a shell has no escape, so a quote in the argument closes the string, adds
  // an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// CDO's operators and options that zolka-nc does not take as they are: what
// does the same here (use: "use --var ARGS", ARGS standing for the
// operator's arguments), or, when nothing does (equivalent false), what to do
// instead. The remapping operators zolka-nc takes are not listed.
struct cdo_row {
  // The leading '-' matters: cdo_refusal and cdo_operator tell an option from an operator by it.
  const char* name;  // "selname" (an operator), "-O" or "--no_history" (an option)
  // Chooses the wording in cdo_refusal: true gives the word and its replacement, false adds that
  // zolka-nc does not support it before the advice.
  bool equivalent;
  const char* use;
};
constexpr const char* run_apart = "run it by itself before or after zolka-nc, which only regrids";
constexpr const char* every_level = "every level is regridded; select levels before or after";
constexpr const char* every_step = "every time step is regridded; select steps before or after";
constexpr const char* no_weights =
    "this map is not made here; genbil, genbic, gencon, gennn and gendis,GRID IN MAP write maps, remap,GRID,MAP "
    "applies any";
constexpr const char* leave_out = "leave it out";
constexpr cdo_row cdo_table[] = {
    // Operators.
    {"selname", true, "use --var ARGS"},
    {"selvar", true, "use --var ARGS"},
    {"delname", false, "--var names the variables to keep"},
    {"invertlat", true, "use --lat-order sn or ns"},
    {"griddes", true, "use zolka-nc griddes FILE"},
    {"copy", false, "zolka-nc export and import copy record files to and from NetCDF"},
    {"sellevel", false, every_level},
    {"sellevidx", false, every_level},
    {"selzaxis", false, every_level},
    {"seltimestep", false, every_step},
    {"seltime", false, every_step},
    {"seldate", false, every_step},
    {"selyear", false, every_step},
    {"selmon", false, every_step},
    {"selday", false, every_step},
    {"selhour", false, every_step},
    {"selseason", false, every_step},
    {"sellonlatbox", false, "only global grids are regridded; cut the region from the output"},
    {"selindexbox", false, "only global grids are regridded; cut the region from the output"},
    {"selcode", false, "use --var with the variables' names"},
    {"selparam", false, "use --var with the variables' names"},
    {"setmissval", false, "the input's _FillValue and missing_value are kept; set them before or after"},
    {"setctomiss", false, run_apart},
    {"setrtomiss", false, run_apart},
    {"setvrange", false, run_apart},
    {"setname", false, run_apart},
    {"chname", false, run_apart},
    {"setattribute", false, run_apart},
    {"setgrid", false, "a NetCDF input's grid comes from its coordinates; --grid names a record file's"},
    {"setgridtype", false, run_apart},
    {"sinfo", false, "zolka-nc griddes FILE describes the horizontal grid"},
    {"info", false, "zolka-nc griddes FILE describes the horizontal grid"},
    {"showname", false, run_apart},
    {"mergetime", false, run_apart},
    {"merge", false, run_apart},
    {"cat", false, run_apart},
    {"gencon2", false, no_weights},
    {"genycon", false, no_weights},
    {"genlaf", false, no_weights},
    {"cdo", true, "leave it out; zolka-nc takes the options and the operator that follow it"},
    // Options.
    {"-O", false, "the output file is always replaced; leave it out"},
    {"--no_history", true, "use --no-history"},
    {"-L", false, "every netCDF call is made on one thread already; leave it out"},
    {"-s", false, leave_out},
    {"--silent", false, leave_out},
    {"-v", false, leave_out},
    {"--verbose", false, leave_out},
    {"-w", false, leave_out},
    {"--no_warnings", false, leave_out},
    {"-r", false, "the time axis is copied as it is; leave it out"},
    {"-k", false, "each field is one chunk; leave it out"},
    {"--shuffle", false, "-z zip_N shuffles already; leave it out"},
    {"--cmor", false, leave_out},
    {"--reduce_dim", false, leave_out},
    {"--sortname", false, leave_out},
    {"-Q", false, leave_out},
    {"-R", false, leave_out},
    {"-t", false, leave_out},
};

// Matches the full name, dashes included, so operators must arrive without the '-' of a chain
// while options keep theirs. The pointer returned is into the constant table and stays valid for
// the whole run.
const cdo_row* cdo_lookup(std::string_view name) {
  for (const cdo_row& r : cdo_table) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// The refusal of a CDO operator or option: word as given, name its name,
// args the operator's arguments (after the first comma).
job_error cdo_refusal(const cdo_row& r, const std::string& word, const std::string& args) {
  const bool option = r.name[0] == '-';
  std::string use = r.use;
  const size_t at = use.find("ARGS");
  // Puts the user's own arguments into the advice: "-selname,tas,pr" with args "tas,pr" gives "use
  // --var tas,pr", which can be copied as it stands. With no arguments the placeholder becomes
  // LIST.
  if (at != std::string::npos) use.replace(at, 4, args.empty() ? "LIST" : args);
  // The word "cdo" itself is neither an operator nor an option, so it gets no such label in the
  // message; it turns up when a whole CDO command line is pasted after the program's name.
  const std::string what = r.name == std::string_view("cdo")
                               ? "'cdo'"
                               : std::string("CDO ") + (option ? "option" : "operator") + " '" + word + "'";
  if (r.equivalent) return job_error(what + ": " + use);
  return job_error(what + " is not supported by zolka-nc; " + use);
}

// An argument that names a CDO operator of the table, with or without the
// leading '-' of a chain; nullptr otherwise.
const cdo_row* cdo_operator(const std::string& word, std::string& args) {
  // Works on a copy because the dash is taken off. For "-selname,tas" w becomes "selname,tas", the
  // name looked up is "selname" and args is "tas".
  std::string w = word;
  // One dash is removed, but a word starting with two is left alone, since it is a long option; so
  // is a lone "-".
  if (w.size() > 1 && w[0] == '-' && w[1] != '-') w.erase(0, 1);
  const size_t comma = w.find(',');
  // Without a comma the position is npos, and substr then returns the whole word.
  const cdo_row* r = cdo_lookup(w.substr(0, comma));
  // A long option such as "--silent" keeps its dashes and does find a row, but it is not an
  // operator; it is turned away here so that refuse_unknown can report it as an option. args is
  // left untouched on this path.
  if (!r || r->name[0] == '-') return nullptr;
  args = comma == std::string::npos ? "" : w.substr(comma + 1);
  return r;
}

// A remapping operator: its method, or nullopt for one zolka-nc does not take.
std::optional<method> remap_method(const std::string& name) { return lookup(remap_operators, name); }
// Like remap_method, takes the operator's name without its ",GRID" part; the caller cuts that off
// first.
std::optional<remap::map_kind> neighbour_method(const std::string& name) { return lookup(neighbour_operators, name); }

// Accepts a decimal number that fills the whole string: "12" passes, while "12x", "x" and "" fail.
// v may have been written even when the result is false, so callers must test the result before
// using v. The range is left to them too.
bool parse_int(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error from another
  // call would make a good number look bad without this reset.
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// What the options of a command line have said so far: the command and job
// they fill, and what is only settled once every option is read.
struct parse_state {
  // A reference, so the handlers write straight into the command that parse_command_line returns;
  // that command must outlive this state.
  command& c;
  // Kept apart from job::how, which has a default: only an empty optional can show that no -a was
  // given, and take_method_and_grid needs that to spot a method named twice.
  std::optional<method> by_option;                 // -a
  std::optional<remap::map_kind> neighbour_option;  // -a nn|dis
  // Both are kept until all options are read, because their order on the command line is free.
  // Being optional, they also distinguish "-g" with an empty text from no -g at all.
  std::optional<std::string> grid_option, file_option;  // -g, -d
  // Needed beside job::format, which stays unset after "-f rec" as well as without -f.
  // check_output_kind uses it to decide whether the output's name may choose the format.
  bool format_given = false;                        // -f
};

// One option: its names, whether it takes a value, what it sets, and its
// entry of --help (the usage and the text beside it, one line per '\n').
struct option_row {
  const char* name;   // "-a", "--var"
  const char* alias;  // another name ("--help" for "-h"), or nullptr
  bool takes_value;
  // A plain function pointer, so the lambdas in the table must capture nothing and reach the job
  // through s. For an option without a value the string passed is empty.
  void (*set)(parse_state& s, const std::string& value);
  const char* usage;
  const char* help;
};

// Looks the word up in both tables and assigns both results, so with a repeated -a the last one
// wins entirely: after "-a bil -a nn" the method is empty and the neighbour kind is set. At least
// one of the two is set whenever this returns normally.
void set_method(parse_state& s, const std::string& v) {
  s.by_option = method_of(v);
  s.neighbour_option = lookup(neighbour_words, v);
  std::string op_args;
  // In a CDO command -a stands alone and the next word is the operator, which is taken here as the
  // value: "-a remapbil,n32" arrives as v = "remapbil,n32". Such a word gets the explanation about
  // CDO's -a instead of a bare "not supported".
  if (!s.by_option && !s.neighbour_option && (v.rfind("remap", 0) == 0 || cdo_operator(v, op_args)))
    throw job_error("-a '" + v + "': -a names the method here (bil, bic, con, nn or dis); CDO's -a (an absolute "
                    "time axis) is not supported by zolka-nc; leave it out");
  if (!s.by_option && !s.neighbour_option) throw job_error("method '" + v + "': not supported; " + supported);
}
bool method_given(const parse_state& s) { return s.by_option || s.neighbour_option; }

// Appends, so a repeated --var adds up: "--var tas --var pr" equals "--var tas,pr". Duplicates are
// kept here.
void set_vars(parse_state& s, const std::string& value) {
  for (const std::string& v : split_list(value)) {
    if (v.empty()) throw job_error("--var: empty variable name; --var takes names separated by commas (--var tas,pr)");
    s.c.j.vars.push_back(v);
  }
}

// "none" turns off the automatic pairing alone; pairs named by other --uv options are kept,
// whichever comes first.
void set_pair(parse_state& s, const std::string& v) {
  if (v == "none") {
    s.c.j.auto_pairs = false;
    return;
  }
  const auto l = split_list(v);
  // A vector needs exactly two distinct components, so "U", "U,V,W", "U," and "U,U" are all
  // refused.
  if (l.size() != 2 || l[0].empty() || l[1].empty() || l[0] == l[1])
    throw job_error("--uv '" + v + "': expected two different variables U,V (or none)");
  s.c.j.pairs.push_back({l[0], l[1]});
}

void set_valid_min(parse_state& s, const std::string& v) {
  char* end = nullptr;
  const double f = std::strtod(v.c_str(), &end);
  // The range test is written as a negated conjunction because strtod also reads "nan": every
  // comparison with NaN is false, so the negation refuses it, which "f < 0 || f > 1" would not.
  // Both ends, 0 and 1, are allowed.
  if (v.empty() || *end != '\0' || !(f >= 0.0 && f <= 1.0))
    throw job_error("--valid-min '" + v + "': expected a fraction from 0 to 1");
  s.c.j.valid_min = f;
}

void set_map_layout(parse_state& s, const std::string& v) {
  if (v != "scrip" && v != "esmf") throw job_error("--map-layout '" + v + "': expected scrip or esmf");
  s.c.j.map_esmf = v == "esmf";
}

// -b: F64 (true) or F32.
constexpr word_row<bool> precision_words[] = {{"F32", false}, {"f32", false}, {"F64", true}, {"f64", true}};

void set_precision(parse_state& s, const std::string& v) {
  const auto f64 = lookup(precision_words, v);
  // Tests whether the word was found, not the precision: "F32" gives an optional that holds false,
  // which passes here and is read on the next line.
  if (!f64) throw job_error("-b '" + v + "': expected F32 or F64");
  s.c.j.f64 = *f64;
}

// -f: a NetCDF format, or nullopt for a record file.
constexpr word_row<std::optional<ncio::nc_format>> format_words[] = {
    {"nc", ncio::nc_format::classic},
    {"nc2", ncio::nc_format::offset64},
    {"nc4", ncio::nc_format::netcdf4},
    {"nc4c", ncio::nc_format::netcdf4_classic},
    {"rec", std::nullopt},
};

// Settles one of two separate fields: a NetCDF word sets job::format, while "rec" sets records_out
// and leaves the format alone.
void set_format(parse_state& s, const std::string& v) {
  job& j = s.c.j;
  s.format_given = true;
  // An optional inside an optional. The outer one is empty for an unknown word; the inner one is
  // empty for "rec", which is a known word without a NetCDF format. Hence the two tests below, and
  // the double dereference to reach the format.
  const auto f = lookup(format_words, v);
  if (!f) throw job_error("-f '" + v + "': expected nc, nc2, nc4, nc4c or rec");
  if (*f) {
    j.format = **f;
  } else {
    j.records_out = true;
  }
}

void set_zip(parse_state& s, const std::string& v) {
  long n = 0;
  // The bare word means level 1. Otherwise the digits follow the four characters of "zip_":
  // "zip_6" leaves "6" and so level 6. Level 0 is refused because 0 in the job stands for no
  // compression.
  if (v == "zip") {
    n = 1;
  } else if (v.rfind("zip_", 0) != 0 || !parse_int(v.substr(4), n) || n < 1 || n > 9) {
    throw job_error("-z '" + v + "': expected zip_N with N from 1 to 9");
  }
  s.c.j.zip = static_cast<int>(n);
}

constexpr word_row<lat_order> lat_order_words[] = {{"keep", lat_order::keep}, {"sn", lat_order::sn},
                                                    {"ns", lat_order::ns}};

void set_lat_order(parse_state& s, const std::string& v) {
  const auto o = lookup(lat_order_words, v);
  if (!o) throw job_error("--lat-order '" + v + "': expected keep, sn or ns");
  s.c.j.order = *o;
}

void set_input_grid(parse_state& s, const std::string& v) {
  s.c.j.in_grid = v;
  if (v.empty()) throw job_error("--grid: empty grid");
}

void set_density(parse_state& s, const std::string& v) {
  long n = 0;
  // 0 is a real density, so job::density is an optional and not a number with 0 for unset.
  // Checking the range on the long first keeps the narrowing cast below within int.
  if (!parse_int(v, n) || n < 0 || n > 4) throw job_error("--density '" + v + "': expected 0 to 4");
  s.c.j.density = static_cast<int>(n);
}

// hardware_concurrency may return 0 when the number of cores cannot be told; the maximum with 1
// ensures that there is at least one compute thread.
int every_core() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void set_threads(parse_state& s, const std::string& v) {
  long n = 0;
  // Negative numbers and those above 4096 are refused before the cast to int.
  if (!parse_int(v, n) || n < 0 || n > 4096) throw job_error("-P '" + v + "': expected a number of threads");
  s.c.j.threads = n == 0 ? every_core() : static_cast<int>(n);  // 0: every core, as the default
}

// The options, in the order --help lists them.
constexpr option_row options[] = {
    {"-a", nullptr, true, set_method, "-a METHOD", "interpolation method (see above)"},
    {"-g", nullptr, true, [](parse_state& s, const std::string& v) { s.grid_option = v; }, "-g GRID",
     "target grid (see above)"},
    {"-d", nullptr, true, [](parse_state& s, const std::string& v) { s.file_option = v; }, "-d FILE",
     "target grid: the grid of another NetCDF file, its bounds included"},
    {"--var", nullptr, true, set_vars, "--var LIST",
     "regrid these variables (comma-separated; GROUP/VAR in a\n"
     "group); default: every variable on the horizontal grid"},
    {"--uv", nullptr, true, set_pair, "--uv U,V",
     "regrid U and V as one vector (bil, bic; repeatable). Variables\n"
     "named eastward_X and northward_X by their standard_name are\n"
     "paired automatically; --uv none turns that off"},
    {"-m", "--map", true, [](parse_state& s, const std::string& v) { s.c.j.map = v; }, "-m MAP",
     "apply the map (weight file) MAP: SCRIP or ESMF layout, of any\n"
     "program; the target grid is the map's"},
    {"--map-layout", nullptr, true, set_map_layout, "--map-layout scrip|esmf",
     "the layout of a map written by genbil|genbic|gencon|gennn|\n"
     "gendis (default scrip)"},
    {"--renormalise", "--renormalize", false,
     [](parse_state& s, const std::string&) { s.c.j.renormalise = true; }, "--renormalise",
     "a bilinear or bicubic map: the valid sources' weights\n"
     "renormalised, as for area weighting (default: missing where\n"
     "any source with a weight is missing)"},
    {"--frac", nullptr, false, [](parse_state& s, const std::string&) { s.c.j.frac = true; }, "--frac",
     "con, nn, dis and maps: write VAR_frac, the fraction of each\n"
     "cell covered by valid input (units 1)"},
    {"--valid-min", nullptr, true, set_valid_min, "--valid-min F",
     "con, nn, dis and maps: output missing where that fraction is\n"
     "below F (0 to 1)"},
    {"-b", nullptr, true, set_precision, "-b F32|F64",
     "output precision (default F32, F64 for double input and for\n"
     "a record output)"},
    {"-f", nullptr, true, set_format, "-f nc|nc2|nc4|nc4c|rec",
     "output format (default: the input's; rec: a record file,\n"
     "also chosen by an output name ending in .rec)"},
    {"--grid", nullptr, true, set_input_grid, "--grid GRID",
     "the grid of a record file input (a name or grid description\n"
     "as for -g): its labels do not say it"},
    {"--density", nullptr, true, set_density, "--density N",
     "packing density (0 to 4) of every record of a record output;\n"
     "default: the input record's, 1 for NetCDF input"},
    {"-z", nullptr, true, set_zip, "-z zip_N", "deflate level N (1 to 9) with shuffle (nc4, nc4c)"},
    {"--lat-order", nullptr, true, set_lat_order, "--lat-order keep|sn|ns",
     "latitude order of the output (default: the target grid's:\n"
     "r south to north, n and F north to south; keep: the input's)"},
    {"--no-history", nullptr, false, [](parse_state& s, const std::string&) { s.c.j.history = false; },
     "--no-history", "leave the history attribute as it is"},
    {"--drop-unsupported", nullptr, false,
     [](parse_state& s, const std::string&) { s.c.j.drop_unsupported = true; }, "--drop-unsupported",
     "leave out, each named on the error output, what the output\n"
     "cannot hold (default: refuse the input): variables and\n"
     "attributes of user-defined types, text on the horizontal\n"
     "grid, data along one horizontal axis only, and the groups\n"
     "of an input for a record output"},
    {"-P", nullptr, true, set_threads, "-P N", "compute threads (default, and 0: the number of cores)"},
    {"-h", "--help", false, [](parse_state& s, const std::string&) { s.c.what = command::help; }, "-h, --help",
     "this text"},
    {"-V", "--version", false, [](parse_state& s, const std::string&) { s.c.what = command::version; },
     "-V, --version", "the version"},
};

// Expects the bare name, with any "=value" or attached value already cut off by read_options. The
// alias is tested for nullptr first, since most rows have none and comparing with a null pointer
// would be undefined.
const option_row* option_named(std::string_view name) {
  for (const option_row& r : options) {
    if (name == r.name || (r.alias && name == r.alias)) return &r;
  }
  return nullptr;
}

// The entries of the options in --help: the usage in a column of its own, the
// text beside it.
std::string options_help() {
  // Width of the usage column, its two leading spaces included. "  -a METHOD" has 11 characters
  // and is padded with 16 spaces. A usage of 25 characters or more does not fit, and its text then
  // starts on the next line at the same column.
  constexpr size_t column = 27;
  std::string s;
  for (const option_row& r : options) {
    std::string line = std::string("  ") + r.usage;
    if (line.size() < column) {
      line.resize(column, ' ');
    } else {
      line += "\n" + std::string(column, ' ');
    }
    for (const char* c = r.help; *c; ++c) {
      line += *c;
      // Each line break within a help text is followed by the padding, so the table's strings
      // carry no indentation of their own.
      if (*c == '\n') line += std::string(column, ' ');
    }
    s += line + "\n";
  }
  return s;
}

// An argument that is not an option of the table: a CDO option, or unknown.
[[noreturn]] void refuse_unknown(const std::string& a, const std::string& name) {
  // A short option of CDO's is matched as written: "-timmean" is not "-t".
  const bool long_form = a.rfind("--", 0) == 0;
  // A long option is looked up without its "=value", so "--cmor=x" still finds the row "--cmor"; a
  // short one is looked up whole.
  if (const cdo_row* r = cdo_lookup(long_form ? name : a)) throw cdo_refusal(*r, a, "");
  // More than one character after a single dash looks like an operator of a CDO chain
  // ("-timmean"), so the message names the operators that are taken. A two-character word gets the
  // plain message below.
  if (!long_form && a.size() > 2)
    throw job_error("unknown option '" + a + "' (zolka-nc --help lists them); as a CDO operator it is not "
                    "supported by zolka-nc, which takes remapbil, remapbic, remapcon, remapnn and remapdis");
  throw job_error("unknown option '" + a + "' (zolka-nc --help lists them)");
}

// read_options: the options of args applied to s, the other arguments (input,
// output, an operator) left in positional. Stops at --help and --version.
void read_options(std::span<const std::string> args, parse_state& s, std::vector<std::string>& positional) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Everything after "--" is a positional argument even when it starts with '-', which is the
    // way to name a file such as "-in.nc".
    if (a == "--") {
      for (++k; k < args.size(); ++k) positional.push_back(args[k]);
      return;
    }
    // An empty argument and a lone "-" are positional too; past this point a has at least two
    // characters, which the cutting of short options below relies on.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // A CDO operator of a chain ("-selname,tas"), or the remapping operator
    // or map-writing one written as the first of one ("-remapbil,r360x180",
    // "-gennn,n32").
    std::string op_args;
    // Must come before the options are tried, because a short option may have its value attached:
    // "-griddes" would otherwise be read as -g with the grid "riddes", and "-merge" as -m with the
    // map "erge".
    if (const cdo_row* r = cdo_operator(a, op_args)) throw cdo_refusal(*r, a, op_args);
    // The dash is dropped so that take_method_and_grid sees the same word in both spellings. For
    // "-gen" a comma is required, since without one the word can also be -g with an attached grid
    // name that begins with "en".
    if (a.rfind("-remap", 0) == 0 || (a.rfind("-gen", 0) == 0 && a.find(',') != std::string::npos)) {
      positional.push_back(a.substr(1));
      continue;
    }
    // The option's name and, for options that take one, its value: "--opt=v",
    // "--opt v", "-o v" or "-ov".
    std::string name = a, value;
    bool inline_value = false;
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      // The first '=' separates name and value, so a value may contain others: "--grid=a=b" gives
      // "a=b". "--opt=" counts as a value given, though empty, and does not take the next
      // argument.
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inline_value = true;
      }
    } else if (a.size() > 2) {
      // The attached form: "-P8" is split into "-P" and "8", and "-bF64" into "-b" and "F64". For
      // an option without a value the rest makes inline_value true and is refused below, so "-hV"
      // is not read as two options.
      name = a.substr(0, 2);
      value = a.substr(2);
      inline_value = true;
    }
    const option_row* o = option_named(name);
    if (!o) refuse_unknown(a, name);
    // The next argument is taken whatever it looks like, even when it starts with '-', and k moves
    // past it so that it is not read again as an option or a file.
    if (o->takes_value && !inline_value) {
      if (k + 1 >= args.size()) throw job_error("option '" + name + "' needs a value");
      value = args[++k];
    }
    if (!o->takes_value && inline_value) throw job_error("option '" + name + "' takes no value");
    o->set(s, value);
    // Later arguments are not examined, so "--help" works with an unfinished command line after
    // it; an error in an argument before it is still thrown.
    if (s.c.what != command::regrid) return;
  }
}

// take_method_and_grid: the method and the grid, from an operator (the first
// positional argument, then taken off) or from -a and -g / -d.
void take_method_and_grid(parse_state& s, std::vector<std::string>& positional) {
  // The forms are tried from the most specific on: -m, "remap,GRID,MAP", the gen operators, a bare
  // "remap", "remapXXX,GRID", and last -a with -g or -d. Each operator form removes its word from
  // positional on success, which leaves the files alone for take_files.
  job& j = s.c.j;
  if (!j.map.empty()) {
    // -m MAP: the map names the method and the target grid.
    if (method_given(s) || s.grid_option || s.file_option)
      throw job_error("-m " + j.map + ": the map gives the method and the target grid; leave out -a, -g and -d");
    // Looks for an operator given along with -m. The comma is required so that an input file whose
    // name merely starts with "remap" or "gen" is not mistaken for one.
    const bool op = !positional.empty() && (positional[0].rfind("remap", 0) == 0 || positional[0].rfind("gen", 0) == 0) &&
                    positional[0].find(',') != std::string::npos;
    // If the whole text of MAP reads as a number and an operator is present, as in "-m 1e20
    // remapbil,n32 IN OUT", the user most likely meant CDO's missing value, and the message
    // explains that instead of complaining about two methods.
    char* end = nullptr;
    (void)std::strtod(j.map.c_str(), &end);
    if (op && end && *end == '\0')
      throw job_error("-m " + j.map + ": -m names a map file here (as ncremap's -m); CDO's -m (a missing value) is "
                      "not supported by zolka-nc: missing values come from _FillValue and missing_value; leave it out");
    if (op) throw job_error("'" + positional[0] + "' and -m both say how to regrid; give one");
    return;
  }
  if (!positional.empty() && positional[0].rfind("remap,", 0) == 0) {
    // remap,GRID,MAP: the map applied; GRID must be its target.
    const std::string op = positional[0];
    // The search starts after the six characters of "remap,". In "remap,n32,m.nc" the second comma
    // is at 9, so GRID is the 3 characters from 6 and MAP is "m.nc". The cut is at the first comma
    // after GRID, so a map's name may contain commas but GRID here may not.
    const size_t comma = op.find(',', 6);
    // Refuses a missing second comma ("remap,n32"), an empty GRID ("remap,,m.nc") and an empty MAP
    // ("remap,n32,").
    if (comma == std::string::npos || comma == 6 || comma + 1 == op.size())
      throw job_error("'" + op + "': expected remap,GRID,MAP");
    if (method_given(s) || s.grid_option || s.file_option)
      throw job_error("'" + op + "' gives the map and its target grid; leave out -a, -g and -d");
    j.grid = op.substr(6, comma - 6);
    j.map = op.substr(comma + 1);
    positional.erase(positional.begin());
    return;
  }
  if (!positional.empty() && positional[0].rfind("gen", 0) == 0 && positional[0].find(',') != std::string::npos) {
    // genbil|genbic|gencon|gennn|gendis,GRID IN MAP: the map written, nothing
    // regridded.
    const std::string op = positional[0];
    const size_t comma = op.find(',');
    // Exchanges the prefix to reuse the tables of the remapping operators: for "gencon,n32" the
    // comma is at 6, the 3 characters from 3 are "con", and "remapcon" is looked up.
    const std::optional<method> m = remap_method("remap" + op.substr(3, comma - 3));
    const std::optional<remap::map_kind> nb = neighbour_method("remap" + op.substr(3, comma - 3));
    std::string op_args;
    if (!m && !nb) {
      // The gen operators that CDO has and this program does not, such as "genycon", have rows
      // with advice of their own; other unknown names get the general message.
      if (const cdo_row* r = cdo_operator(op, op_args)) throw cdo_refusal(*r, op, op_args);
      throw job_error("'" + op.substr(0, comma) + "': not supported; genbil, genbic, gencon, gennn and gendis write maps");
    }
    if (comma + 1 == op.size()) throw job_error("'" + op + "': no target grid (" + op.substr(0, comma) + ",GRID)");
    if (method_given(s) || s.grid_option || s.file_option)
      throw job_error("'" + op + "' and -a, -g or -d both name a method or grid; give one");
    // For a neighbour kind job::how keeps its default and does not describe the run, so code that
    // reads how must look at neighbour first, as check_method_options does.
    if (m) j.how = *m;
    j.neighbour = nb;
    // Everything after the first comma is the grid, further commas included.
    j.grid = op.substr(comma + 1);
    j.gen_map = true;
    positional.erase(positional.begin());
    return;
  }
  // A bare "remap" has no comma and so missed the branch above; caught here, it gets the expected
  // form instead of being reported as an unsupported method.
  if (!positional.empty() && positional[0] == "remap")
    throw job_error("'remap': expected remap,GRID,MAP (or -m MAP)");
  if (!positional.empty() && positional[0].rfind("remap", 0) == 0) {
    const std::string op = positional[0];
    const size_t comma = op.find(',');
    const std::string mname = op.substr(0, comma);
    std::string op_args;
    if (const cdo_row* r = cdo_operator(op, op_args)) throw cdo_refusal(*r, op, op_args);
    const std::optional<method> by_operator = remap_method(mname);
    const std::optional<remap::map_kind> nb = neighbour_method(mname);
    // Tested before the missing grid, so an unknown name such as "remapxyz" is reported as such
    // even when no grid follows it.
    if (!by_operator && !nb)
      throw job_error("method '" + mname + "': not supported; supported: remapbil, remapbic, remapcon, remapnn, "
                      "remapdis");
    if (comma == std::string::npos || comma + 1 == op.size())
      throw job_error("'" + op + "': no target grid (" + mname + ",GRID)");
    if (method_given(s)) throw job_error("'" + op + "' and -a both name a method; give one");
    if (s.grid_option || s.file_option) throw job_error("'" + op + "' and -g/-d both name a grid; give one");
    if (by_operator) j.how = *by_operator;
    // Assigned in both cases: it is empty for remapbil, remapbic and remapcon, and that emptiness
    // is what marks a run without a neighbour map.
    j.neighbour = nb;
    j.grid = op.substr(comma + 1);
    positional.erase(positional.begin());
    return;
  }
  // No operator of ours and no -a: the first positional word is examined to give the best message,
  // advice for a CDO operator such as "selname,tas", else the two accepted forms.
  if (!method_given(s)) {
    if (positional.empty()) throw job_error("no method given (remapbil,GRID IN OUT or -a METHOD -g GRID IN OUT)");
    std::string op_args;
    if (const cdo_row* r = cdo_operator(positional[0], op_args)) throw cdo_refusal(*r, positional[0], op_args);
    throw job_error("'" + positional[0] + "': not a command or operator; " +
                    "expected remapbil|remapbic|remapcon|remapnn|remapdis,GRID IN OUT or -a METHOD -g GRID IN OUT");
  }
  // After these two checks exactly one of the options is set, which makes the dereference in the
  // choice of j.grid below valid.
  if (s.grid_option && s.file_option) throw job_error("-g and -d both name a grid; give one");
  if (!s.grid_option && !s.file_option) throw job_error("no target grid given (-g GRID or -d FILE)");
  if (s.by_option) j.how = *s.by_option;
  j.neighbour = s.neighbour_option;
  j.grid = s.grid_option ? *s.grid_option : *s.file_option;
  // Records which option named the grid, since the text in j.grid does not show it.
  j.grid_is_file = s.file_option.has_value();
}

// take_files: the input and the output, the positional arguments left.
void take_files(job& j, const std::vector<std::string>& positional) {
  // The operator has already been taken off, so exactly two words must be left. On a wrong count
  // they are first searched for operators, because "a second operator" tells the user more than
  // "too many arguments".
  if (positional.size() != 2) {
    // An operator where a file was expected: CDO chains its operators.
    for (const std::string& w : positional) {
      std::string op_args;
      if (const cdo_row* r = cdo_operator(w, op_args)) throw cdo_refusal(*r, w, op_args);
      if (w.rfind("remap", 0) == 0 && w.find(',') != std::string::npos)
        throw job_error("'" + w + "': a second operator; zolka-nc takes one (remapbil|remapbic|remapcon|remapnn|"
                        "remapdis,GRID)");
    }
    // In the second case the size is neither 2 nor smaller, so positional[2], the first surplus
    // word, exists.
    throw job_error(positional.size() < 2 ? "expected an input and an output file (... GRID IN OUT)"
                                          : "too many arguments: '" + positional[2] +
                                                "'; zolka-nc takes one input and one output file");
  }
  j.in = positional[0];
  j.out = positional[1];
  if (j.grid.empty() && !j.map.empty()) return;  // -m: the map's target
  // Reached with an empty value, for instance "-g" followed by an empty string; an operator
  // without a grid was refused earlier.
  if (j.grid.empty()) throw job_error("empty target grid; name one: rNXxNY, nN, FN, a grid description or a NetCDF file");
}

// check_output_kind: a record output, asked for by -f rec or by the name when
// -f is not given, and the options that do not go with it (or only with it).
void check_output_kind(job& j, bool format_given) {
  // An explicit -f wins over the name: with "-f nc4" the file "out.rec" is NetCDF. The length test
  // demands something before the suffix, so a file called just ".rec" does not count.
  if (!format_given && j.out.size() > 4 && j.out.compare(j.out.size() - 4, 4, ".rec") == 0) j.records_out = true;
  if (j.records_out) {
    if (j.frac) throw job_error("--frac: a record output holds no fractions; write NetCDF (-f nc4) for them");
    if (j.zip > 0) throw job_error("-z: a record output is not compressed; leave -z out, or write NetCDF (-f nc4)");
    // Tests for an unset option, not for false: an explicit "-b F32" is kept.
    if (!j.f64) j.f64 = true;  // records hold doubles
  } else if (j.density) {
    throw job_error("--density: the output " + j.out + " is not a record file (-f rec, or a name ending in .rec)");
  }
}

// check_method_options: the options that need area weighting, or another
// method, and compression's formats.
void check_method_options(job& j) {
  // remapnn and remapdis leave job::map empty, so --renormalise is refused for them as well.
  if (j.renormalise && j.map.empty()) throw job_error("--renormalise: only a map is renormalised (remap,GRID,MAP or -m MAP)");
  if (j.map_esmf && !j.gen_map) throw job_error("--map-layout: only a map written (genbil|genbic|gencon|gennn|gendis) has a layout to choose");
  // The checks go by the kind of run: a map written, a map applied, a neighbour method, then a
  // plain method. Each of the first three returns, so the rules on area weighting at the end are
  // not applied to them; --frac and --valid-min thus stay allowed for maps and for nn and dis.
  if (j.gen_map) {
    if (j.records_out) throw job_error("genbil|genbic|gencon|gennn|gendis write a map (NetCDF); not a record file");
    if (j.frac || j.valid_min || j.zip > 0 || j.format)
      throw job_error("genbil|genbic|gencon|gennn|gendis write the weights alone: --frac, --valid-min, -z and -f are "
                      "for a regridding");
    return;
  }
  if (!j.map.empty()) {
    // The map decides the rule for missing values and the fractions it gives;
    // pairs are refused when the map is read.
    if (j.records_out) throw job_error("a map's output is NetCDF (its target may be any grid); not a record file");
    return;
  }
  if (j.neighbour) {
    // Regridded through the map of the grids' centres, as -m applies one.
    if (j.records_out)
      throw job_error("remapnn and remapdis write NetCDF, as a map's output is; not a record file");
    return;
  }
  // From here on the run is bilinear, bicubic or conservative, and how alone decides.
  const bool area = j.how == method::conservative;
  if (!area && j.frac) throw job_error("--frac needs area weighting (con); bilinear and bicubic give no fractions");
  if (!area && j.valid_min)
    throw job_error("--valid-min needs area weighting (con); bilinear and bicubic give no fractions");
  if (area && !j.pairs.empty())
    throw job_error("--uv: area weighting (con) regrids vector components as scalars; use bil or bic for a vector pair");
  // Comes after the test of named pairs: pairs the user asked for are refused with a message,
  // while the automatic pairing is switched off silently, because components are regridded as
  // scalars here.
  if (area) j.auto_pairs = false;
  // An unset format passes, as it is chosen later with -z taken into account; just an explicitly
  // named one that cannot be compressed, nc or nc2, is refused here.
  if (j.zip > 0 && j.format && *j.format != ncio::nc_format::netcdf4 && *j.format != ncio::nc_format::netcdf4_classic)
    throw job_error(std::string("-z: compression needs the output format nc4 or nc4c, not ") +
                    ncio::format_name(*j.format));
}

}  // namespace

std::string version_text() { return "zolka-nc 1.0 (netCDF-C " + ncio::library_version() + ")\n"; }

// The option entries are spliced in from the table by options_help, so a new row shows up without
// an edit here; the usage lines, methods, grids and commands are fixed text and must be kept in
// step by hand.
std::string help_text() {
  return R"(Usage: zolka-nc [OPTIONS] remapbil|remapbic|remapcon|remapnn|remapdis,GRID IN OUT
       zolka-nc [OPTIONS] -a METHOD -g GRID IN OUT
       zolka-nc [OPTIONS] -a METHOD -d FILE IN OUT
       zolka-nc [OPTIONS] remap,GRID,MAP IN OUT
       zolka-nc [OPTIONS] -m MAP IN OUT
       zolka-nc [--map-layout scrip|esmf] genbil|genbic|gencon|gennn|gendis,GRID IN MAP
       zolka-nc mapinfo MAP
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
  nn, nearest              the nearest input point (on the sphere)
  dis, distance            the 4 nearest input points weighted by 1 / distance, over
                           the valid ones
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
)" + options_help() +
         R"(Commands:
  mapinfo MAP              the sizes, layout and links of a map, and its checks:
                           consistency, conservation, monotonicity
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

// Fills the job in stages that build on each other and throws job_error at the first thing
// refused. No file is opened here: names of files and grids are passed on as text.
command parse_command_line(std::span<const std::string> args) {
  command c;
  job& j = c.j;
  // Set before the options are read, so that -P can replace it; job's own default is 1 thread.
  j.threads = every_core();
  j.command = "zolka-nc";
  // Built from the untouched arguments before parsing, so that history shows what was typed,
  // quoted for reuse in a shell.
  for (const std::string& a : args) j.command += " " + quoted(a);

  parse_state s{c, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  std::vector<std::string> positional;
  read_options(args, s, positional);
  // For help and version the job stays incomplete, without grid or files, so the checks below must
  // not run on it.
  if (c.what != command::regrid) return c;
  // The order of these four calls matters. The operator has to be removed before the files are
  // counted; the output's name must be known before its ending can choose a record file; and the
  // last check reads records_out, which the one before it may have set.
  take_method_and_grid(s, positional);
  take_files(j, positional);
  check_output_kind(j, s.format_given);
  check_method_options(j);
  return c;
}

}  // namespace zolka::ncdriver
