// Command-line binding: arguments to units, the printed-output and card-input
// keywords, the command-line echo, and the card input taken from the card deck.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "jobctl.h"

namespace zolka {

namespace {
constexpr int64_t maxunits = 90;  // longest unit list
constexpr size_t lentry = 128;    // an argument as stored
constexpr size_t lline = 512;     // the reconstructed command line
constexpr size_t lcard = 80;      // a card

std::string trimmed(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// An argument as stored: 128 characters, blank-padded, cut when longer.
std::string entry_of(const char* a) {
  std::string e(a ? a : "");
  e.resize(lentry, ' ');
  return e;
}

bool begins(const std::string& e, std::string_view key) { return e.compare(0, key.size(), key) == 0; }

// The keyword in front of an entry, cut back to 128 characters.
std::string with_keyword(std::string_view key, const std::string& e) {
  std::string k = std::string(key) + e;
  k.resize(lentry);
  return k;
}

[[noreturn]] void cannot_connect(int64_t u, const std::string& name, const std::string& why) {
  prt("***ERROR: CANNOT CONNECT UNIT" + fmt_i(u, 3) + " TO FILE " + name + ": " + why);
  xit("JCLPNT", -9);
}

std::string connected_elsewhere(int64_t other) { return "already connected to unit " + std::to_string(other); }

// Connect unit u to name, or end the run. A file that another unit holds
// already (same device and inode) is refused: two units writing and reading
// one file would corrupt it.
void connect_unit(int64_t u, const std::string& name, bool text) {
  if (const int64_t other = unit_same_file(name, u)) cannot_connect(u, name, connected_elsewhere(other));
  if (const int err = unit_connect(u, name, text)) cannot_connect(u, name, std::strerror(err));
}

// The listing goes to name, appended to, or the run ends with the reason on
// the error output (the listing itself cannot be trusted then); unit 6 is then
// standard output.
void connect_listing(const std::string& name) {
  std::string why;
  if (const int64_t other = unit_same_file(name, 6)) {
    why = connected_elsewhere(other);
  } else {
    int64_t ios = 0;
    ofappnd(6, name, "FORMATTED", ios);
    if (ios != 0) why = std::strerror(static_cast<int>(ios));
  }
  if (why.empty()) return;
  unit_close(6);
  const std::string line = "***ERROR: CANNOT OPEN PRINTED OUTPUT FILE " + name + ": " + why + "\n";
  ssize_t w = ::write(2, line.data(), line.size());
  (void)w;
  xit("JCLPNT", -8);
}

// A deck file is written as well as read: a read-only one is refused.
void connect_deck_file(int64_t u, const std::string& name) {
  connect_unit(u, name, true);
  if (!unit_writable(u)) cannot_connect(u, name, std::strerror(EACCES));
}

// One deck line as a card: a carriage return at its end dropped, then padded
// with blanks or cut to 80 columns.
std::string card_of(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.resize(lcard, ' ');
  return line;
}

bool is_separator(const std::string& card) { return begins(card, "+W 00") || begins(card, "*EOR"); }

// Copy a card to a deck unit; a failed write ends the run before anything
// half-written can replace the deck or be read as this run's cards.
void put_card(int64_t u, const std::string& name, const std::string& card) {
  if (!unit_write_line(u, card)) cannot_connect(u, name, std::strerror(errno ? errno : EIO));
}

// This run's cards are the first section of "Input_Cards", copied to
// "Ftn_Unit_5" (unit 5); the sections after the first separator become the
// new "Input_Cards" by way of "Scratch".
void take_cards_from_deck() {
  const std::string cards = "Ftn_Unit_5", deck = "Input_Cards", scratch = "Scratch";
  connect_deck_file(5, cards);
  connect_deck_file(97, deck);
  connect_deck_file(98, scratch);
  unit_rewind(5);
  unit_rewind(97);
  unit_rewind(98);
  std::string line;
  bool separator = false;
  while (unit_read_line(97, line)) {
    const std::string card = card_of(line);
    if (is_separator(card)) {
      separator = true;
      break;
    }
    put_card(5, cards, card);
  }
  if (!unit_endfile(5)) cannot_connect(5, cards, std::strerror(errno));
  unit_rewind(5);
  if (separator) {
    // "Scratch" is written from its start and ends after the remaining lines,
    // so an older, longer "Scratch" never leaks into the next deck.
    while (unit_read_line(97, line)) put_card(98, scratch, card_of(line));
    if (!unit_endfile(98)) cannot_connect(98, scratch, std::strerror(errno));
    unit_close(97);
    unit_close(98);
    std::error_code ec;
    std::filesystem::rename(scratch, deck, ec);
  } else {
    unit_rewind(97);
    unit_endfile(97);
    unit_close(97);
    unit_close(98);
  }
}
}  // namespace

void ofappnd(int64_t unit, std::string_view filname, std::string_view format, int64_t& ios) {
  const bool text = trimmed(format) != "UNFORMATTED";
  ios = unit_connect(unit, trimmed(filname), text, true);
}

void jclpnt(int64_t& nf, std::span<const int64_t> units, int argc, char** argv) {
  if (nf > maxunits) xit("JCLPNT", -1);
  const size_t nu = nf < 0 ? 0 : std::min(static_cast<size_t>(nf), units.size());
  const std::span<const int64_t> iu = units.first(nu);
  bool stdin_ = false;
  bool stdout_ = true;

  const int64_t nargs = argc > 1 ? argc - 1 : 0;
  if (nargs > static_cast<int64_t>(nu)) xit("JCLPNT", -2);
  for (const int64_t u : iu)
    if (u == 5) stdin_ = true;
  for (const int64_t u : iu)
    if (stdin_ && (u == 97 || u == -97 || u == 98 || u == -98)) xit("JCLPNT", -3);
  // The machine-type values are set by the first name-word conversion of the
  // number formats; nothing is connected here before they would be needed.
  nf = 0;
  for (const int64_t u : iu)
    if (u == 5 || u == 6) ++nf;

  // Binding: arg(i) holds argument i as stored, keywords added.
  std::vector<std::string> arg(static_cast<size_t>(nargs) + 1);
  const std::string skip = entry_of("_");
  for (int64_t i = 1; i <= nargs; ++i) {
    std::string& e = arg[static_cast<size_t>(i)];
    e = entry_of(argv[i]);
    const int64_t u = iu[static_cast<size_t>(i - 1)];
    if (e == skip) continue;
    for (int64_t k = 1; k < i; ++k)
      if (arg[static_cast<size_t>(k)] == e) xit("JCLPNT", -4);
    if (u == 6 || begins(e, "output=")) {
      stdout_ = false;
      if (begins(e, "output=")) {
        connect_listing(trimmed(std::string_view(e).substr(7)));
      } else {
        connect_listing(trimmed(e));
        e = with_keyword("output=", e);
      }
    } else if (u == 5 || begins(e, "input=")) {
      if (!stdin_) xit("JCLPNT", -5);
      if (begins(e, "input=")) {
        connect_unit(5, trimmed(std::string_view(e).substr(6)), true);
      } else {
        connect_unit(5, trimmed(e), true);
        e = with_keyword("input=", e);
      }
      stdin_ = false;
    } else {
      if (u == 0) xit("JCLPNT", -6);
      ++nf;
      if (u < 0)
        connect_unit(u == INT64_MIN ? u : -u, trimmed(e), true);
      else
        connect_unit(u, trimmed(e), false);
    }
  }

  // The echo: the program name, then the arguments as stored in parentheses.
  std::string line = trimmed(std::string_view(argc > 0 && argv[0] ? argv[0] : "").substr(0, lline));
  bool truncated = false;
  if (nargs > 0) line += '(';
  for (int64_t i = 1; i <= nargs && !truncated; ++i) {
    const std::string& e = arg[static_cast<size_t>(i)];
    const std::string a = trimmed(e);
    if (a.size() == lentry) {
      prt("");
      prt("*** WARNING: FILE NAME ");
      prt("    " + e);
      prt("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
      xit("JCLPNT", -7);
    }
    if (line.size() + a.size() > lline) {
      // The line is cut at 512; a "," that an argument ending exactly at 512
      // put after itself is kept.
      if (line.size() < lline) line += a.substr(0, lline - line.size());
      prt("0** " + line);
      prt("");
      prt("*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
      truncated = true;
    } else {
      line += a;
      line += i == nargs ? ')' : ',';
    }
  }
  if (!truncated) {
    if (stdout_)
      prt("0** " + line);
    else
      prt(" ** " + line + " **");
  }

  if (stdin_) take_cards_from_deck();
}

}  // namespace zolka
