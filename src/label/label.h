// The label layer: the length rule of a record, and printing and comparing
// labels. A label is the 8 words ibuf(1..8): kind, time step, name, level,
// the two dimensions, the descriptor and the packing density; kind and name
// are name words.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace zolka {

// lblchk: the length rule. len = data record words + 8, nwds = value count,
// npack = density magnitude. A density above 32 prints the label and ends the
// run (LBLCHK -1); so does a label whose value count cannot be formed (-2).
void lblchk(int64_t& len, int64_t& nwds, int64_t& npack, std::span<const int64_t> ibuf);
// label_count_ok: the value count and record length of the label can be formed:
// dimensions not negative ("LABL" excepted) and no overflow.
bool label_count_ok(std::span<const int64_t> ibuf);
// words_for: the words that hold n items at per items a word, rounded up (0 for
// n <= 0), without overflow.
inline int64_t words_for(int64_t n, int64_t per) { return n <= 0 ? 0 : n / per + (n % per != 0 ? 1 : 0); }
// is_text_kind: kind (label word 1) is "LABL" or "CHAR", whose data words are
// characters at densities 0 and 1.
bool is_text_kind(int64_t kind);
// prtlab: print the label ibuf(1..8) as one line of the listing.
void prtlab(std::span<const int64_t> ibuf);
// label_line: the label as printed: lead, word 1 as four characters, word 2 in
// 10 columns, two blanks, word 3 as four characters, word 4 in level_width
// columns and words 5 to 8 in word_width columns each.
std::string label_line(std::span<const int64_t> ibuf, char lead, int level_width, int word_width);
// cmplbl: ok when kind, both dimensions and the descriptor agree (units nf1, nf2 are 0).
void cmplbl(int64_t nf1, std::span<const int64_t> kbuf, int64_t nf2, std::span<const int64_t> lbuf,
            bool& ok);

}  // namespace zolka
