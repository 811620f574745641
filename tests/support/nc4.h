// NetCDF-4 files made with netCDF-C itself for the tests of the chunk path:
// variables of given chunk shapes, filters and types filled with values the
// filters have work with, a copy of a file into NetCDF-4 in a given storage,
// a chunk's bytes damaged in place, and slabs as netCDF-C reads them.
#pragma once
#include <netcdf.h>
#include <netcdf_filter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "h5chunks.h"
#include "ncio.h"
#include "support/files.h"

namespace test_support {

inline void nc_ok(int status, const char* what) {
  if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}
#define NC(call) ::test_support::nc_ok(call, #call)

inline size_t nc_size(nc_type t) {
  size_t s = 0;
  NC(nc_inq_type(NC_GLOBAL, t, nullptr, &s));
  return s;
}

// Values first..first+n-1 of a variable: smooth with some noise, so that the
// filters have something to do; every type holds them.
inline void make_values(nc_type t, size_t first, size_t n, std::vector<unsigned char>& out) {
  out.resize(n * nc_size(t));
  uint32_t s = static_cast<uint32_t>(first) * 2654435761u + 1;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = first + k;
    s = s * 1103515245u + 12345u;
    const double x = 40.0 * std::sin(static_cast<double>(i % 977) * 0.013) + static_cast<double>((s >> 16) % 16) * 0.25;
    unsigned char* p = out.data() + k * nc_size(t);
    switch (t) {
      case NC_FLOAT: { const float v = static_cast<float>(250.0 + x); std::memcpy(p, &v, 4); break; }
      case NC_DOUBLE: { const double v = 1.0e5 + x * 3.0; std::memcpy(p, &v, 8); break; }
      case NC_SHORT: { const int16_t v = static_cast<int16_t>(x * 700.0); std::memcpy(p, &v, 2); break; }
      case NC_BYTE: { const int8_t v = static_cast<int8_t>(x * 2.0); std::memcpy(p, &v, 1); break; }
      case NC_UBYTE: { const uint8_t v = static_cast<uint8_t>(128.0 + x * 2.0); std::memcpy(p, &v, 1); break; }
      case NC_INT64: { const int64_t v = static_cast<int64_t>(x * 1.0e12) + static_cast<int64_t>(i); std::memcpy(p, &v, 8); break; }
      default: throw std::runtime_error("type");
    }
  }
}

// Filters of a variable, as netCDF-C is asked for them.
struct nc4_filters {
  const char* label;
  bool shuffle = false;
  int deflate = 0;          // level, 0 without
  bool fletcher32 = false;
  unsigned other = 0;       // another HDF5 filter by number (nbit: 5)
  bool refused = false;     // the chunk path leaves the variable to the library
};

struct nc4_type {
  const char* label;
  nc_type t;
  bool big_endian = false;
};

// A file of chunked variables: its dimensions (an unlimited one written for
// len records), and each variable's dimensions (indices into them), chunk
// shape and the indices of its first dimension written (all when steps is 0;
// the rest of it never written).
struct nc4_dim {
  const char* name;
  size_t len;
  bool unlimited = false;
};
struct nc4_var {
  const char* name;
  std::vector<int> dims;
  std::vector<size_t> chunk;
  size_t steps = 0;
  int storage = NC_CHUNKED;  // NC_CONTIGUOUS, NC_COMPACT: chunk and filters not used
};
// write_chunked: variable k holds make_values from k * 1000003 in C order,
// all of one type and filters.
inline void write_chunked(const std::string& path, const std::vector<nc4_dim>& dims, const std::vector<nc4_var>& vars,
                          const nc4_filters& f, const nc4_type& t) {
  int nc = -1;
  NC(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc));
  std::vector<int> dimids;
  for (const nc4_dim& d : dims) {
    int id = -1;
    NC(nc_def_dim(nc, d.name, d.unlimited ? NC_UNLIMITED : d.len, &id));
    dimids.push_back(id);
  }
  std::vector<int> ids;
  for (const nc4_var& s : vars) {
    std::vector<int> d;
    for (int k : s.dims) d.push_back(dimids[static_cast<size_t>(k)]);
    int v = -1;
    NC(nc_def_var(nc, s.name, t.t, static_cast<int>(d.size()), d.data(), &v));
    if (t.big_endian) NC(nc_def_var_endian(nc, v, NC_ENDIAN_BIG));
    if (s.storage != NC_CHUNKED) {
      NC(nc_def_var_chunking(nc, v, s.storage, nullptr));
      ids.push_back(v);
      continue;
    }
    NC(nc_def_var_chunking(nc, v, NC_CHUNKED, s.chunk.data()));
    if (f.fletcher32) NC(nc_def_var_fletcher32(nc, v, NC_FLETCHER32));
    if (f.shuffle || f.deflate > 0) NC(nc_def_var_deflate(nc, v, f.shuffle, f.deflate > 0, f.deflate));
    if (f.other) NC(nc_def_var_filter(nc, v, f.other, 0, nullptr));
    ids.push_back(v);
  }
  NC(nc_enddef(nc));
  std::vector<unsigned char> vals;
  for (size_t k = 0; k < ids.size(); ++k) {
    std::vector<size_t> count;
    for (int d : vars[k].dims) count.push_back(dims[static_cast<size_t>(d)].len);
    if (vars[k].steps > 0) count[0] = vars[k].steps;
    size_t n = 1;
    for (size_t x : count) n *= x;
    make_values(t.t, k * 1000003, n, vals);
    const std::vector<size_t> start(count.size(), 0);
    NC(nc_put_vara(nc, ids[k], start.data(), count.data(), vals.data()));
  }
  NC(nc_close(nc));
}

// The slab's bytes as netCDF-C gives them (native order).
inline std::vector<unsigned char> library_bytes(int nc, int varid, nc_type t, const std::vector<size_t>& start,
                                                const std::vector<size_t>& count) {
  size_t n = 1;
  for (size_t c : count) n *= c;
  std::vector<unsigned char> b(n * nc_size(t));
  NC(nc_get_vara(nc, varid, start.data(), count.data(), b.data()));
  return b;
}

// The slab's bytes in native order.
inline std::vector<unsigned char> native(const zolka::ncio::nc_slab& s) {
  const size_t e = zolka::ncio::type_size(s.type);
  std::vector<unsigned char> b(s.data(), s.data() + s.count * e);
  if (s.reversed)
    for (size_t i = 0; i < s.count; ++i)
      std::reverse(b.begin() + static_cast<long>(i * e), b.begin() + static_cast<long>((i + 1) * e));
  return b;
}

// How nc4_copy stores the variables of the copy: contiguous, or chunked with
// chunk[d] values along the dimension named d (the whole dimension where not
// given, one record along an unlimited one), and filters; fixed makes
// unlimited dimensions fixed ones (a contiguous variable cannot use one).
struct nc4_storage {
  const char* label;
  int storage = NC_CHUNKED;
  std::map<std::string, size_t> chunk;
  bool shuffle = false;
  int deflate = 0;
  bool fletcher32 = false;
  bool fixed = false;
};

// nc4_copy: the file at from (any format netCDF-C reads, without groups or
// user types) copied to a new file at to in format cmode (NC_NETCDF4, or
// NC_CLASSIC_MODEL, ...), every variable of one dimension or more stored as s
// says; its values as netCDF-C reads them (throws when it cannot).
inline void nc4_copy(const std::string& from, const std::string& to, int cmode, const nc4_storage& s) {
  int in = -1, out = -1;
  NC(nc_open(from.c_str(), NC_NOWRITE, &in));
  NC(nc_create(to.c_str(), cmode | NC_CLOBBER, &out));
  int ndims = 0, nvars = 0, natts = 0, unlim = -1;
  NC(nc_inq(in, &ndims, &nvars, &natts, &unlim));
  std::vector<size_t> len(static_cast<size_t>(ndims));
  std::vector<std::string> dname(static_cast<size_t>(ndims));
  for (int d = 0; d < ndims; ++d) {
    char name[NC_MAX_NAME + 1];
    NC(nc_inq_dim(in, d, name, &len[static_cast<size_t>(d)]));
    dname[static_cast<size_t>(d)] = name;
    int id = -1;
    NC(nc_def_dim(out, name, d == unlim && !s.fixed ? NC_UNLIMITED : len[static_cast<size_t>(d)], &id));
    if (id != d) throw std::runtime_error("dimension ids differ");
  }
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1];
    NC(nc_inq_attname(in, NC_GLOBAL, a, name));
    NC(nc_copy_att(in, NC_GLOBAL, name, out, NC_GLOBAL));
  }
  const bool nc4 = (cmode & NC_NETCDF4) != 0;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1];
    nc_type t;
    int nd = 0, na = 0, dims[NC_MAX_VAR_DIMS];
    NC(nc_inq_var(in, v, name, &t, &nd, dims, &na));
    int id = -1;
    NC(nc_def_var(out, name, t, nd, dims, &id));
    if (nc4 && nd > 0) {
      if (s.storage == NC_CHUNKED) {
        std::vector<size_t> chunk;
        for (int k = 0; k < nd; ++k) {
          const size_t d = static_cast<size_t>(dims[k]);
          const auto it = s.chunk.find(dname[d]);
          const bool unlimited = dims[k] == unlim && !s.fixed;
          size_t c = it != s.chunk.end() ? it->second : unlimited ? 1 : len[d];
          if (!unlimited) c = std::max<size_t>(1, std::min(c, len[d]));
          chunk.push_back(c);
        }
        NC(nc_def_var_chunking(out, id, NC_CHUNKED, chunk.data()));
        if (s.fletcher32) NC(nc_def_var_fletcher32(out, id, NC_FLETCHER32));
        if (s.shuffle || s.deflate > 0) NC(nc_def_var_deflate(out, id, s.shuffle, s.deflate > 0, s.deflate));
      } else {
        NC(nc_def_var_chunking(out, id, s.storage, nullptr));
      }
    }
    for (int a = 0; a < na; ++a) {
      char an[NC_MAX_NAME + 1];
      NC(nc_inq_attname(in, v, a, an));
      NC(nc_copy_att(in, v, an, out, id));
    }
  }
  NC(nc_enddef(out));
  for (int v = 0; v < nvars; ++v) {
    nc_type t;
    int nd = 0, dims[NC_MAX_VAR_DIMS];
    NC(nc_inq_var(in, v, nullptr, &t, &nd, dims, nullptr));
    std::vector<size_t> start(static_cast<size_t>(nd), 0), count;
    size_t n = 1;
    for (int k = 0; k < nd; ++k) {
      count.push_back(len[static_cast<size_t>(dims[k])]);
      n *= count.back();
    }
    if (n == 0) continue;
    std::vector<unsigned char> b(n * nc_size(t));
    NC(nc_get_vara(in, v, start.data(), count.data(), b.data()));
    NC(nc_put_vara(out, v, start.data(), count.data(), b.data()));
  }
  NC(nc_close(in));
  NC(nc_close(out));
}

// The chunks of variable name (in the root group) holding the slab (start, count), as HDF5 lists them.
inline std::vector<zolka::ncio::h5_chunk> chunks_of(const std::string& path, const std::string& name,
                                                    const std::vector<size_t>& start, const std::vector<size_t>& count) {
  using namespace zolka::ncio;
  h5_file h;
  if (h5_status s = h5_file::open(path, h); !s) throw std::runtime_error(path + ": " + s.note);
  const h5_var* v = nullptr;
  if (h5_status s = h.lookup("/", name, v); !s) throw std::runtime_error(name + ": " + s.note);
  std::vector<h5_chunk> list;
  if (h5_status s = h.chunks(*v, start, count, list); !s) throw std::runtime_error(name + ": " + s.note);
  return list;
}

// damage: 8 bytes of the stored bytes of chunk c, from its middle, flipped
// in the file at path.
inline void damage(const std::string& path, const zolka::ncio::h5_chunk& c) {
  if (c.address == zolka::ncio::h5_no_address || !c.written()) throw std::runtime_error("a chunk without an address");
  std::string bytes = read_file(path);
  for (uint64_t k = c.bytes / 2; k < c.bytes / 2 + 8; ++k) bytes[c.address + k] ^= 0x5a;
  write_file(path, bytes);
}

}  // namespace test_support
