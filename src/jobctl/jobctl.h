// Job control: run termination, the listing (unit 6) and its fixed-column
// number formats, the unit table, command-line binding and the trap policy.
#pragma once
#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zolka {

// ---- Run termination -------------------------------------------------------

// Thrown by xit after the termination line has been printed (and by abend,
// which prints none). Only main and the test and fuzz harnesses catch it.
struct run_ended {
  std::string name;   // routine that ended the run (for abend: the text it was given)
  int64_t code;       // the code given to xit
  bool abnormal;      // true: exit status 134 with an abort notice; false: status 0
};

// xit: print the termination line for (name, n) on the listing and end the run.
[[noreturn]] void xit(std::string_view name, int64_t n);
// abend: abnormal end without a termination line (errors of the bit-field packer).
[[noreturn]] void abend(std::string_view why);
// finish_run: what main does after catching run_ended: a one-line abort notice on
// the error output for an abnormal end (codes -1 to -100 and abend), every unit
// closed. Returns the exit status: 134 after an abnormal end, 0 otherwise.
int finish_run(const run_ended& e);
// The termination line itself (104 characters), for tests.
std::string termination_line(std::string_view name, int64_t n);

// ---- Listing (unit 6) ------------------------------------------------------

// prt: write one line (a newline is added) to the printed output, at once.
void prt(std::string_view line);
// listing_capture: divert every listing line into *sink (tests, fuzzing); nullptr
// stops. Returns the sink it replaces.
std::string* listing_capture(std::string* sink);
// listing_diverted: every listing line goes into lines while it lives; for
// programs that write no listing around the routines that print one.
struct listing_diverted {
  std::string lines;
  listing_diverted() : before(listing_capture(&lines)) {}
  ~listing_diverted() { listing_capture(before); }
  listing_diverted(const listing_diverted&) = delete;
  listing_diverted& operator=(const listing_diverted&) = delete;

 private:
  std::string* before;
};

// ---- Fixed-column formats --------------------------------------------------

// fmt_i: integer right-aligned in w columns; w asterisks when it does not fit.
std::string fmt_i(int64_t v, int w);
// fmt_f: fixed point in w columns with d decimals. The zero before the point is
// kept unless dropping it is the only way to fit; no minus sign on a zero result.
std::string fmt_f(double v, int w, int d);
// fmt_e: exponent form, one digit before the point, d after, in w columns:
// 1.0E38 with (12, 5) is " 1.00000E+38"; a three-digit exponent drops the E.
std::string fmt_e(double v, int w, int d);
// One item of a free-format line: a text as it stands or an integer in 20 columns.
struct free_item {
  free_item(const char* s) : text(s), is_int(false) {}
  free_item(std::string_view s) : text(s), is_int(false) {}
  free_item(int64_t v) : num(v), is_int(true) {}
  free_item(int v) : num(v), is_int(true) {}
  std::string_view text;
  int64_t num = 0;
  bool is_int;
};
// free_line: a leading blank, then the items.
std::string free_line(std::initializer_list<free_item> items);
// coord_block: the title line, then the values ten to a line in F10.5; an empty
// line follows when the count is a multiple of ten.
void coord_block(std::string_view title, std::span<const double> v);

// ---- Unit table ------------------------------------------------------------
// Units are process-wide connections named by number: 5 card input, 6 listing,
// 11..15 record files, 97 and 98 working text units.

// unit_connect: connect unit u to the file at path. The file is created when
// missing and never truncated on opening; a file that exists but may not be
// written is connected for reading only. append positions at the end and
// writes always append. Returns 0 or the system's error number.
int unit_connect(int64_t u, const std::string& path, bool text, bool append = false);
// unit_same_file: the other unit already connected to the same file (device and
// inode) as path, or 0 when there is none (or path does not exist).
int64_t unit_same_file(const std::string& path, int64_t except_unit);
bool unit_connected(int64_t u);
// unit_writable: u is connected and may be written (not a read-only fallback).
bool unit_writable(int64_t u);
const std::string& unit_name(int64_t u);
// Raw bytes. unit_read returns the bytes read (fewer than n only at the end of
// the file) or -1 on an error. unit_write writes all n bytes (continuing short
// writes); the first write to a record unit cuts the file at the current position.
int64_t unit_read(int64_t u, void* buf, int64_t n);
bool unit_write(int64_t u, const void* buf, int64_t n);
// unit_writev: unit_write of the pieces one after the other as one write (at most 16).
bool unit_writev(int64_t u, std::span<const iovec> parts);
int64_t unit_remaining(int64_t u);   // bytes from the position to the end of the file, -1 on error
// unit_holds: at least n bytes lie between the position and the end of the file
// (the size is looked up again only when the one last seen is too small).
bool unit_holds(int64_t u, int64_t n);
bool unit_skip(int64_t u, int64_t n);  // move forward n bytes (n <= unit_remaining)
bool unit_rewind(int64_t u);
bool unit_endfile(int64_t u);          // end the file at the current position
// Text lines: read one line without its newline (false at the end of the file);
// write one line followed by a newline.
bool unit_read_line(int64_t u, std::string& line);
bool unit_write_line(int64_t u, std::string_view line);
void unit_close(int64_t u);
void unit_close_all();

// ---- Command line and card input -------------------------------------------

// jclpnt: bind the command-line arguments, in order, to the units of the list
// ("_" skips a unit; "input=" names the card file, "output=" the listing file,
// appended to), prepare the card input from the card deck "Input_Cards" when no
// card file was named, and echo the command line on the listing. Ends the run
// through xit("JCLPNT", -1 .. -9) on a bad command line or a file it cannot bind.
// nf: in, the number of units (the first nf of units are used); out, the number
// of units connected.
void jclpnt(int64_t& nf, std::span<const int64_t> units, int argc, char** argv);
// ofappnd: connect unit to filname ("FORMATTED": text, "UNFORMATTED": records;
// trailing blanks do not count), every write appended; a missing file is
// created. ios: 0 or the system's error number; never ends the run.
void ofappnd(int64_t unit, std::string_view filname, std::string_view format, int64_t& ios);

// ---- Floating-point traps --------------------------------------------------

// install_fp_traps: invalid operation, division by zero and overflow end the run
// with a one-line notice on the error output naming the exception and exit status
// 134; underflow and inexact results are not trapped.
void install_fp_traps();

}  // namespace zolka
