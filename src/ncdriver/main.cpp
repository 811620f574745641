// zolka-nc: the regridding kernels on CF NetCDF files.
#include "ncdriver.h"

// Every subcommand runs under the guard: a fault of the NetCDF libraries on a
// damaged input ends the program with one line naming the file.
int main(int argc, char** argv) { return zolka::ncdriver::supervised(argc, argv, zolka::ncdriver::main_entry); }
