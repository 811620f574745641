// Small helpers of the files that call HDF5 (h5file.cpp, h5write.cpp); not
// part of the library's interface.
#pragma once
#include <hdf5.h>

#include <string>

namespace zolka::ncio::h5calls {

// quiet: HDF5's automatic error printing off for the life of the object, and
// the handler the process had put back after.
struct quiet {
  H5E_auto2_t func = nullptr;
  void* data = nullptr;
  quiet() {
    H5Eget_auto2(H5E_DEFAULT, &func, &data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~quiet() { H5Eset_auto2(H5E_DEFAULT, func, data); }
  quiet(const quiet&) = delete;
  quiet& operator=(const quiet&) = delete;
};

// innermost_error: the innermost message of HDF5's error stack ("" when
// empty), the stack cleared.
inline std::string innermost_error() {
  std::string s;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned n, const H5E_error2_t* e, void* out) -> herr_t {
        if (n == 0 && e && e->desc) *static_cast<std::string*>(out) = e->desc;
        return 0;
      },
      &s);
  H5Eclear2(H5E_DEFAULT);
  return s;
}

// hdf5_says: that message as a note's ending, " (HDF5: ...)", or "".
inline std::string hdf5_says() {
  const std::string s = innermost_error();
  return s.empty() ? "" : " (HDF5: " + s + ")";
}

// hid: an HDF5 id closed by its own function when it goes.
struct hid {
  hid_t id = H5I_INVALID_HID;
  herr_t (*close)(hid_t) = nullptr;
  hid(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
  ~hid() {
    if (id >= 0) close(id);
  }
  hid(const hid&) = delete;
  hid& operator=(const hid&) = delete;
  operator hid_t() const { return id; }
  bool bad() const { return id < 0; }
};

}  // namespace zolka::ncio::h5calls
