// zolka-nc: the regridding kernels on CF NetCDF files.
#include "ncdriver.h"

int main(int argc, char** argv) { return zolka::ncdriver::main_entry(argc, argv); }
