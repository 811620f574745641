// Datasets: a file's dimensions, variables and attributes held as values.
#include <algorithm>
#include <map>

#include "cf.h"

namespace zolka::cf {

using ncio::nc_value;
using ncio::ntype;

// Names are compared exactly, case included. The pointer leads into attrs itself, so a later set
// that appends, or an erase, can leave it dangling.
const nc_value* ds_var::attr(std::string_view n) const {
  for (const ds_attr& a : attrs) {
    if (a.name == n) return &a.value;
  }
  return nullptr;
}

// An absent attribute gives nullopt here; for one that is present, as_text decides the result.
std::optional<std::string> ds_var::text(std::string_view n) const {
  const nc_value* v = attr(n);
  if (!v) return std::nullopt;
  return v->as_text();
}

// Replacing in place keeps the attribute's position and stops a second entry of the same name,
// which attr would never reach because it returns the first match.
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
  // A name without a slash finds root variables only: "t" never matches a "t" inside group "g",
  // which has to be asked for as "g/t".
  if (name.find('/') == std::string_view::npos) {
    for (size_t k = 0; k < vars.size(); ++k) {
      if (vars[k].group < 0 && vars[k].name == name) return static_cast<int>(k);
    }
    return std::nullopt;
  }
  // var_path gives no leading slash, so "/g/t" is looked up as "g/t" and "/t" as the root variable
  // "t". The name holds a slash here, so front() has a character to read.
  if (name.front() == '/') name.remove_prefix(1);
  for (size_t k = 0; k < vars.size(); ++k) {
    if (var_path(static_cast<int>(k)) == name) return static_cast<int>(k);
  }
  return std::nullopt;
}

std::optional<int> dataset::dim_index(std::string_view name) const {
  for (size_t k = 0; k < dims.size(); ++k) {
    // Only root dimensions (group < 0) are found; one that belongs to a group is passed over even
    // if its name matches.
    if (dims[k].group < 0 && dims[k].name == name) return static_cast<int>(k);
  }
  return std::nullopt;
}

std::string dataset::group_path(int g) const {
  std::string p;
  // Climbs from the group to the root, putting each parent's name in front: "b" inside "a" gives
  // "b", then "a/b". An index of -1 gives an empty path.
  for (; g >= 0; g = groups[static_cast<size_t>(g)].parent)
    p = groups[static_cast<size_t>(g)].name + (p.empty() ? "" : "/" + p);
  return p;
}

std::string dataset::var_path(int v) const {
  const ds_var& x = vars[static_cast<size_t>(v)];
  return x.group < 0 ? x.name : group_path(x.group) + "/" + x.name;
}

size_t dataset::var_size(int v) const {
  // Starting at 1 makes a scalar count as one value; dimensions of 3 and 4 give 12, and one of
  // length 0 makes the product 0.
  size_t n = 1;
  for (int d : vars[static_cast<size_t>(v)].dims) n *= dims[static_cast<size_t>(d)].len;
  return n;
}

namespace {

std::vector<ds_attr> read_attrs(const ncio::nc_file& f, int varid, const std::string& owner,
                                std::vector<std::string>& left_out) {
  std::vector<ds_attr> out;
  for (const std::string& n : f.attr_names(varid)) {
    const auto t = f.attr_type(varid, n);
    // Tested before the value is read, since the attribute is dereferenced below without a check.
    // What is skipped is named in left_out.
    if (!t || ncio::type_size(*t) == 0) {
      left_out.push_back("attribute '" + n + "' of " + owner + " has a user-defined type");
      continue;
    }
    out.push_back({n, *f.attr(varid, n)});
  }
  return out;
}

// walk: the groups below the group of handle f (path, index g in
// d.groups or -1), depth first, parents before their children.
void walk(const ncio::nc_file& f, const std::string& path, int g, dataset* d, std::vector<ncio::nc_file>& handles) {
  for (const ncio::nc_group& sub : f.groups()) {
    const std::string p = path.empty() ? sub.name : path + "/" + sub.name;
    handles.push_back(f.in_group(sub.id, p));
    // handles and d->groups start empty and grow together, so k is this group's index in both and
    // serves as the parent index of its children.
    const int k = static_cast<int>(handles.size()) - 1;
    if (d) d->groups.push_back({sub.name, g, {}});
    walk(handles.back(), p, k, d, handles);
  }
}

}  // namespace

std::vector<ncio::nc_file> group_handles(const ncio::nc_file& f) {
  std::vector<ncio::nc_file> h;
  // Same walk as in read_dataset, so handle i belongs to groups[i] of the dataset read from the
  // same file.
  walk(f, "", -1, nullptr, h);
  return h;
}

dataset read_dataset(const ncio::nc_file& f) {
  dataset d;
  d.format = f.format();
  std::vector<ncio::nc_file> handles;
  walk(f, "", -1, &d, handles);
  std::map<int, int> dim_of_id;  // dimension ids are the file's, whatever group holds them
  // -1 stands for the root. Parents come before children, so the dimensions of enclosing groups
  // are already in dim_of_id when a group's variables look them up.
  for (int g = -1; g < static_cast<int>(handles.size()); ++g) {
    const ncio::nc_file& h = g < 0 ? f : handles[static_cast<size_t>(g)];
    const std::string prefix = g < 0 ? std::string() : d.group_path(g) + "/";
    for (const ncio::nc_dim& nd : h.dims()) {
      // The size before the push is the new entry's index: id 7 met first maps to 0.
      dim_of_id[nd.id] = static_cast<int>(d.dims.size());
      d.dims.push_back({nd.name, nd.len, nd.unlimited, g});
    }
    for (const ncio::nc_var& nv : h.vars()) {
      if (ncio::type_size(nv.type) == 0) {
        d.left_out.push_back("variable '" + prefix + nv.name + "' has a user-defined type");
        // Skipped variables leave no gap, so an index in d.vars need not equal the file's variable
        // id.
        continue;
      }
      ds_var v;
      v.name = nv.name;
      v.type = nv.type;
      v.group = g;
      bool known = true;
      for (int id : nv.dimids) {
        const auto it = dim_of_id.find(id);
        if (it == dim_of_id.end()) {
          known = false;  // a dimension of a group that is not above this one
          break;
        }
        v.dims.push_back(it->second);
      }
      if (!known) {
        d.left_out.push_back("variable '" + prefix + nv.name + "' uses a dimension of another group");
        continue;
      }
      // Read only once the dimensions are resolved, so a dropped variable adds no attribute lines
      // to left_out.
      v.attrs = read_attrs(h, nv.id, "variable '" + prefix + nv.name + "'", d.left_out);
      if (auto c = h.chunks(nv.id)) v.chunks = std::move(*c);
      const ncio::nc_file::filters z = h.deflate(nv.id);
      v.deflate = z.deflate;
      v.shuffle = z.shuffle;
      d.vars.push_back(std::move(v));
    }
    if (g < 0) {
      d.attrs = read_attrs(f, ncio::global, "the file", d.left_out);
    } else {
      d.groups[static_cast<size_t>(g)].attrs =
          read_attrs(h, ncio::global, "group '" + d.group_path(g) + "'", d.left_out);
    }
  }
  return d;
}

}  // namespace zolka::cf
