// zolka-nc: the regridding kernels on CF NetCDF files.
#include <string_view>
#include <vector>

#include "ncdriver.h"
#include "plot.h"

namespace {

int run(int argc, char** argv) {
  // plot reads through the driver library, so it is dispatched here, above it.
  if (argc > 1 && std::string_view(argv[1]) == "plot") {
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return zolka::plot_command(args);
  }
  return zolka::ncdriver::main_entry(argc, argv);
}

}  // namespace

// Every subcommand runs under the guard: a fault of the NetCDF libraries on a
// damaged input ends the program with one line naming the file.
int main(int argc, char** argv) { return zolka::ncdriver::supervised(argc, argv, run); }
