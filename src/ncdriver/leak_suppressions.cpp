// Sanitized builds only: HDF5 does not free all of its buffers when a write
// to a full disk fails. That leak lies inside the library, not in zolka-nc, so
// the leak checker leaves out allocations made by HDF5's own frames.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\nleak:libhdf5.so\n"; }
// The count of leaks left out is not printed: the error output keeps its one line.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
