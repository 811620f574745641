// rec2srv: copy the "GRID" fields of a record file, as the program's own reader
// unpacks them, into a SERVICE-format file (64-bit header words and values,
// 4-byte little-endian length markers), so that other tools see the very values
// the program regrids.
//
//   rec2srv IN OUT [--keep-cyclic] [--nrec K] [--code C]
//
// By default the last column of every row (the repeated cyclic longitude) is
// dropped, leaving the distinct longitudes only. --nrec stops after K fields.
// Missing values stay as they are (1.0E38); the reader of OUT marks them. The
// number of fields and of values exactly 1.0E38 written is printed.
// Each field gets the header code C (130 by default), level = label word 4,
// date 0 and time = the field's position in the file (0, 1, ...).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobctl.h"
#include "numfmt.h"
#include "recio.h"

using namespace zolka;

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "rec2srv: %s\n", why);
  std::exit(2);
}

// One Fortran-style record: marker, payload, marker (little-endian host).
bool put_record(std::FILE* f, const void* p, size_t bytes) {
  const uint32_t mark = static_cast<uint32_t>(bytes);
  return std::fwrite(&mark, 4, 1, f) == 1 && std::fwrite(p, 1, bytes, f) == bytes &&
         std::fwrite(&mark, 4, 1, f) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage("usage: rec2srv IN OUT [--keep-cyclic] [--nrec K] [--code C]");
  const std::string in = argv[1], out = argv[2];
  bool keep_cyclic = false;
  int64_t nrec = -1, code = 130;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--keep-cyclic") keep_cyclic = true;
    else if (a == "--nrec") nrec = std::stoll(next());
    else if (a == "--code") code = std::stoll(next());
    else usage(("unknown option " + a).c_str());
  }

  const int64_t unit = 21, maxx = 362 * 181;
  if (int err = unit_connect(unit, in, false); err != 0) usage(std::strerror(err));
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) usage(std::strerror(errno));
  std::vector<int64_t> ibuf(static_cast<size_t>(8 + maxx));
  std::vector<double> g(static_cast<size_t>(maxx)), row(static_cast<size_t>(maxx));
  const int64_t grid = nc4to8("GRID");
  int64_t n = 0, nmiss = 0;
  try {
    while (nrec < 0 || n < nrec) {
      bool ok = false;
      getfld2(unit, g, -1, -1, -1, -1, ibuf, maxx, ok);
      if (!ok) break;
      if (ibuf[0] != grid) continue;
      const int64_t ilg1 = ibuf[4], ilat = ibuf[5];
      const int64_t nx = keep_cyclic ? ilg1 : ilg1 - 1;
      if (nx < 1 || ilat < 1) usage("a field without columns or rows");
      for (int64_t j = 0; j < ilat; ++j)
        std::memcpy(&row[static_cast<size_t>(j * nx)], &g[static_cast<size_t>(j * ilg1)],
                    static_cast<size_t>(nx) * sizeof(double));
      for (int64_t i = 0; i < nx * ilat; ++i) nmiss += row[static_cast<size_t>(i)] == 1.0E38;
      const int64_t head[8] = {code, ibuf[3], 0, n, nx, ilat, 0, 0};
      if (!put_record(f, head, sizeof head) ||
          !put_record(f, row.data(), static_cast<size_t>(nx * ilat) * sizeof(double)))
        usage("write failed");
      ++n;
    }
  } catch (const run_ended& e) {
    std::fclose(f);
    return finish_run(e);
  }
  unit_close_all();
  if (std::fclose(f) != 0) usage("write failed");
  std::printf("%lld fields %lld missing\n", static_cast<long long>(n), static_cast<long long>(nmiss));
  return 0;
}
