// Map (weight) files: the SCRIP layout (src_address, dst_address,
// remap_matrix) and the ESMF / NCAR-CSM layout (col, row, S), read into
// remap::weights and written from them.
//
// A map read is checked whole before it is returned: every refusal is one
// line naming the file and what is wrong, thrown as mapfile::error.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ncio.h"
#include "weights.h"

namespace zolka::mapfile {

// error: what() is one line, "FILE: REASON".
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class layout { scrip, esmf };
const char* layout_name(layout l);  // "scrip", "esmf"

// What a map file says of itself besides its weights.
struct map_info {
  std::string layout;       // "scrip" or "esmf"
  ncio::nc_format format = ncio::nc_format::classic;
  std::string conventions;  // the conventions (or Conventions) attribute, "" when absent
  std::string title;
  int64_t num_links = 0;
  int num_wgts = 1;
};

// read_map: the map at path in either layout, told from its variables.
// Coordinates are turned into degrees by their units ("radian(s)" or
// "degree..."; without units: radians for SCRIP, degrees for ESMF).
// Addresses become 0-based; links are sorted stably by destination into
// the CSR of the weights. kind from map_method (or the zolka_method
// attribute), norm from normalization (none when absent). Refused (error):
// a file that is not a map, a map without grid sizes, sizes that are zero,
// negative or disagree, addresses outside the grids (the first offender named
// with its link, counted from 1), weights that are not finite, a classic file
// cut short. info, when given, is filled.
remap::weights read_map(const std::string& path, map_info* info = nullptr);

struct write_options {
  std::string title;        // "" : the method text
  std::string source_grid;  // SCRIP's source_grid and dest_grid attributes
  std::string dest_grid;
  std::string history;      // "" : no history attribute
  // A variable of more bytes than this makes the file NetCDF-4 (classic
  // model) with chunked arrays; else NetCDF 64-bit offset.
  uint64_t netcdf4_above = uint64_t(1) << 31;
};

// write_map: m written to path in layout l, through a temporary file beside
// path renamed at the end (nothing is left behind on failure). SCRIP as CDO
// writes it (coordinates in radians); ESMF as ESMF writes it (degrees), only
// for maps of one weight per link. A bicubic map of one weight per link is
// labelled "Bilinear remapping" in SCRIP (how CDO applies such a map) with
// zolka_method = "bicubic" beside it. A mask left empty is written as all
// ones; a frac left empty as 1 for the cells the links touch, else 0.
// Throws error naming path (the library's failures too).
void write_map(const std::string& path, const remap::weights& m, layout l, const write_options& opt = {});

// method_kind: the kind a map_method text names (case-insensitive prefix:
// conserv, bilinear, bicubic, distance / inverse distance / idw, nearest).
remap::map_kind method_kind(const std::string& map_method);
// default_method_text: "Conservative remapping", "Bilinear remapping", ...
const char* default_method_text(remap::map_kind k);

}  // namespace zolka::mapfile
