// Record file input and output: finding, reading and writing fields in record
// files (the label layer below it is in label.h). A record buffer ibuf holds
// the 8 label words, then room for maxpk data words.
#pragma once
#include <cstdint>
#include <span>

namespace zolka {

enum class read_outcome { field, end_of_file, failure };

// getfld2: find the next field matching the request on unit nf (negative:
// rewind first), read it into ibuf and unpack it into g. ok true iff a field
// was read; how tells the clean end of the file from a read failure.
void getfld2(int64_t nf, std::span<double> g, int64_t kind, int64_t nstep, int64_t name, int64_t level,
             std::span<int64_t> ibuf, int64_t maxpk, bool& ok, read_outcome* how = nullptr);
// recget: the search and read of getfld2, without unpacking.
void recget(int64_t nfl, int64_t kind, int64_t nstep, int64_t name, int64_t level,
            std::span<int64_t> ibuf, int64_t maxpk, bool& ok, read_outcome* how = nullptr);
// rdbuf: read the next record of unit nf into buf(1..length) (host byte order).
// End of file: ok false, length 0. Any other failure: ok false, length unchanged.
void rdbuf(int64_t nf, std::span<int64_t> buf, int64_t& length, bool& ok);
// rdskip: pass over the next record of unit nf; ok and length as rdbuf.
void rdskip(int64_t nf, int64_t& length, bool& ok);
// putfld2: pack g under the label in ibuf and write label and data to unit nf;
// the caller's label words are restored on return.
void putfld2(int64_t nf, std::span<double> g, std::span<int64_t> ibuf, int64_t maxpk);
// recput: write the label record and data record held in ibuf to unit nf.
void recput(int64_t nf, std::span<int64_t> ibuf);
// wrtbuf: write buf(1..length) as one record (markers and payload in one write);
// the words are turned in place during the write when the file's byte order
// is not the host's, and are as they were on return.
void wrtbuf(int64_t nf, std::span<int64_t> buf, int64_t length, bool& ok);
// unit_big_endian: the byte order of record unit u, from F_UFMTENDIAN and
// FORT_CONVERTu (the per-unit variable wins), read from the environment at each call.
bool unit_big_endian(int64_t u);

}  // namespace zolka
