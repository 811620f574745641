// Datasets: a file's dimensions, variables and attributes held as values.
#include <algorithm>
#include <map>

#include "ncdriver.h"

namespace zolka::ncdriver {

using ncio::nc_value;
using ncio::ntype;

// Copies an open file's dimensions, variables and attributes into plain vectors, and finds or
// edits entries there by name. read_dataset numbers the dimensions first, because each variable
// refers to them by position in dims; reordering dims later would break those references. What it
// cannot take over is skipped, with a line in notes when the caller passes one. Searches are
// linear and give the first match.
const nc_value* ds_var::attr(std::string_view n) const {
  for (const ds_attr& a : attrs) {
    if (a.name == n) return &a.value;
  }
  return nullptr;
}

std::optional<std::string> ds_var::text(std::string_view n) const {
  const nc_value* v = attr(n);
  if (!v) return std::nullopt;
  return v->as_text();
}

// Replacing in place keeps the attribute order; a new name goes to the end, which may reallocate
// attrs and leave pointers from attr() dangling.
void ds_var::set(const std::string& n, nc_value v) {
  for (ds_attr& a : attrs) {
    if (a.name == n) {
      a.value = std::move(v);
      return;
    }
  }
  attrs.push_back({n, std::move(v)});
}

void ds_var::erase(std::string_view n) {
  attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [&](const ds_attr& a) { return a.name == n; }),
              attrs.end());
}

std::optional<int> dataset::var_index(std::string_view name) const {
  for (size_t k = 0; k < vars.size(); ++k) {
    if (vars[k].name == name) return static_cast<int>(k);
  }
  return std::nullopt;
}

std::optional<int> dataset::dim_index(std::string_view name) const {
  for (size_t k = 0; k < dims.size(); ++k) {
    if (dims[k].name == name) return static_cast<int>(k);
  }
  return std::nullopt;
}

// The product of the dimension lengths: 3 x 4 gives 12, no dimensions (a scalar) gives 1, and any
// zero length gives 0. v is not range-checked.
size_t dataset::var_size(int v) const {
  size_t n = 1;
  for (int d : vars[static_cast<size_t>(v)].dims) n *= dims[static_cast<size_t>(d)].len;
  return n;
}

namespace {

std::vector<ds_attr> read_attrs(const ncio::nc_file& f, int varid, const std::string& owner,
                                std::vector<std::string>* notes) {
  std::vector<ds_attr> out;
  for (const std::string& n : f.attr_names(varid)) {
    const auto t = f.attr_type(varid, n);
    // Must come before the value is dereferenced below; a size of 0 marks a type that cannot be
    // held.
    if (!t || ncio::type_size(*t) == 0) {
      if (notes) notes->push_back("attribute '" + n + "' of " + owner + " has a user-defined type; not copied");
      continue;
    }
    out.push_back({n, *f.attr(varid, n)});
  }
  return out;
}

}  // namespace

dataset read_dataset(const ncio::nc_file& f, std::vector<std::string>* notes) {
  dataset d;
  d.format = f.format();
  std::map<int, int> dim_of_id;
  for (const ncio::nc_dim& nd : f.dims()) {
    // The size before the push is the position this dimension is about to get: ids 0 and 5 map to
    // 0 and 1.
    dim_of_id[nd.id] = static_cast<int>(d.dims.size());
    d.dims.push_back({nd.name, nd.len, nd.unlimited});
  }
  for (const ncio::nc_var& nv : f.vars()) {
    if (ncio::type_size(nv.type) == 0) {
      if (notes) notes->push_back("variable '" + nv.name + "' has a user-defined type; not copied");
      continue;
    }
    ds_var v;
    v.name = nv.name;
    v.type = nv.type;
    bool known = true;
    for (int id : nv.dimids) {
      const auto it = dim_of_id.find(id);
      if (it == dim_of_id.end()) {
        known = false;  // a dimension of a parent group: not in the root group here
        break;
      }
      v.dims.push_back(it->second);
    }
    if (!known) {
      if (notes) notes->push_back("variable '" + nv.name + "' uses a dimension of another group; not copied");
      continue;
    }
    v.attrs = read_attrs(f, nv.id, "'" + nv.name + "'", notes);
    // Skipped variables leave no gap, so a position in vars can differ from the file's variable
    // id; nc_source looks the ids up again by name.
    d.vars.push_back(std::move(v));
  }
  d.attrs = read_attrs(f, ncio::global, "the file", notes);
  if (notes && f.has_groups()) notes->push_back("groups below the root group are not copied");
  return d;
}

}  // namespace zolka::ncdriver
