// Sanitized builds only: leaks inside the NetCDF libraries themselves, which
// are not zolka-nc's to mend, are left out by the leak checker. HDF5 does not
// free all of its buffers when a write to a full disk fails, and netCDF-C
// keeps part of what it set up for a NetCDF-4 file that it then fails to open.
// Only those libraries' own frames are named.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libhdf5_serial.so\nleak:libhdf5.so\nleak:libnetcdf.so\n";
}
// The count of leaks left out is not printed: the error output keeps its one line.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
// A fault inside the NetCDF libraries on a damaged file is the guard's to
// report (guard.cpp), as in any build: the sanitizers leave SIGSEGV and
// SIGABRT to it, and say nothing of the libraries' own calls of the checked
// memory routines (a damaged heap makes HDF5 copy overlapping ranges).
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_abort=0"; }
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libhdf5_serial.so\ninterceptor_via_lib:libhdf5.so\ninterceptor_via_lib:libnetcdf.so\n";
}
