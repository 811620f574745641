// The unit table: process-wide connections of unit numbers to files, and the
// listing on unit 6 (standard output unless redirected).
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <utility>

#include "jobctl.h"

namespace zolka {

namespace {
// Bytes read past a unit's position in one go: the rest of a text line's
// chunk, or the bytes after a record (its trailing marker, the next label
// record and the next leading marker), so that small reads cost no system call.
constexpr size_t ahead_size = 4096;

struct unit_file {
  int fd = -1;
  bool owned = false;   // closed by us (not standard output)
  bool text = false;
  bool read_only = false; // an existing file that may not be written
  bool append = false;    // every write goes to the end of the file
  bool written = false;   // a record unit is cut at its position on the first write
                          // after it was connected or repositioned
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  // Read-ahead: the bytes [apos, alen) of ahead follow the unit's position.
  std::unique_ptr<char[]> ahead;
  size_t apos = 0, alen = 0;
  off_t kpos = 0;        // the descriptor's offset (position + read-ahead), -1 unknown
  off_t size_seen = -1;  // the file size when last looked up, -1 none
};

size_t ahead_left(const unit_file& f) { return f.alen - f.apos; }

char* ahead_buffer(unit_file& f) {
  if (!f.ahead) f.ahead = std::make_unique_for_overwrite<char[]>(ahead_size);
  return f.ahead.get();
}

// Give back the unread read-ahead, so that the descriptor's offset is the
// unit's position.
bool drop_readahead(unit_file& f) {
  const size_t ahead = ahead_left(f);
  f.apos = f.alen = 0;
  if (ahead == 0) return true;
  f.kpos = ::lseek(f.fd, -static_cast<off_t>(ahead), SEEK_CUR);
  return f.kpos >= 0;
}

// The unit's position: the descriptor's offset less the unread read-ahead.
off_t position(unit_file& f) {
  if (f.kpos < 0) f.kpos = ::lseek(f.fd, 0, SEEK_CUR);
  return f.kpos < 0 ? -1 : f.kpos - static_cast<off_t>(ahead_left(f));
}

// Bytes read or written at the descriptor's offset move it on.
void moved(unit_file& f, ssize_t n) {
  if (f.kpos >= 0 && n > 0) f.kpos += n;
}

std::map<int64_t, unit_file>& table() {
  static std::map<int64_t, unit_file> t;
  return t;
}

unit_file* find(int64_t u) {
  auto& t = table();
  auto it = t.find(u);
  if (it == t.end() || it->second.fd < 0) return nullptr;
  return &it->second;
}

std::string* capture_sink = nullptr;

// Write the pieces in order, a short write continued where it stopped.
// Returns the bytes written and whether all were.
bool writev_all(int fd, iovec* v, int count, int64_t& done) {
  done = 0;
  while (count > 0 && v->iov_len == 0) ++v, --count;
  while (count > 0) {
    ssize_t w = ::writev(fd, v, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += w;
    while (count > 0 && static_cast<size_t>(w) >= v->iov_len) {
      w -= static_cast<ssize_t>(v->iov_len);
      ++v, --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + w;
      v->iov_len -= static_cast<size_t>(w);
    }
  }
  return true;
}

bool write_all(int fd, const char* p, size_t n) {
  iovec v{const_cast<char*>(p), n};
  int64_t done = 0;
  return writev_all(fd, &v, 1, done);
}

// Write through a unit: the offset and the size seen follow.
bool unit_writev_all(unit_file& f, iovec* v, int count) {
  int64_t done = 0;
  const bool ok = writev_all(f.fd, v, count, done);
  if (f.append || !ok)
    f.kpos = -1;
  else
    moved(f, static_cast<ssize_t>(done));
  f.size_seen = -1;
  return ok;
}

// Before a write: the read-ahead is given back, and the first write to a
// record unit cuts the file at its position.
bool prepare_write(unit_file& f) {
  if (!drop_readahead(f)) return false;
  if (!f.written && !f.text) {
    const off_t pos = position(f);
    if (pos < 0 || ::ftruncate(f.fd, pos) != 0) {
      // A file that cannot be cut (a device such as /dev/full) is written as it is.
      struct stat st {};
      if (::fstat(f.fd, &st) != 0 || S_ISREG(st.st_mode)) return false;
    }
    f.size_seen = -1;
  }
  f.written = true;
  return true;
}
}  // namespace

std::string* listing_capture(std::string* sink) { return std::exchange(capture_sink, sink); }

void prt(std::string_view line) {
  if (capture_sink) {
    capture_sink->append(line);
    capture_sink->push_back('\n');
    return;
  }
  std::string s(line);
  s.push_back('\n');
  unit_file* f = find(6);
  if (!f) {
    write_all(1, s.data(), s.size());
    return;
  }
  iovec v{s.data(), s.size()};
  unit_writev_all(*f, &v, 1);
}

int unit_connect(int64_t u, const std::string& path, bool text, bool append) {
  unit_close(u);
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  bool read_only = false;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) && !append) {
    // An existing file that may not be written is connected for reading only.
    const int saved = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return saved;
    read_only = true;
  }
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return err;
  }
  unit_file f;
  f.fd = fd;
  f.owned = true;
  f.text = text;
  f.read_only = read_only;
  f.append = append;
  f.name = path;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  table()[u] = std::move(f);
  return 0;
}

int64_t unit_same_file(const std::string& path, int64_t except_unit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  for (const auto& [u, f] : table())
    if (u != except_unit && f.fd >= 0 && f.dev == st.st_dev && f.ino == st.st_ino) return u;
  return 0;
}

bool unit_connected(int64_t u) { return find(u) != nullptr; }

bool unit_writable(int64_t u) {
  const unit_file* f = find(u);
  return f && !f->read_only;
}

const std::string& unit_name(int64_t u) {
  static const std::string none;
  const unit_file* f = find(u);
  return f ? f->name : none;
}

int64_t unit_read(int64_t u, void* buf, int64_t n) {
  unit_file* f = find(u);
  if (!f || n < 0) return -1;
  f->written = false;
  char* p = static_cast<char*>(buf);
  const size_t want = static_cast<size_t>(n);
  size_t got = std::min(want, ahead_left(*f));
  if (got > 0) std::memcpy(p, ahead_buffer(*f) + f->apos, got);
  f->apos += got;
  while (got < want) {
    // What is still wanted goes straight into buf, the bytes after it into the
    // read-ahead; a small rest is taken from a fresh read-ahead.
    char* const ahead = ahead_buffer(*f);
    const size_t rest = want - got;
    const bool direct = rest >= ahead_size;
    iovec v[2] = {{p + got, rest}, {ahead, ahead_size}};
    const ssize_t r = direct ? ::readv(f->fd, v, 2) : ::read(f->fd, ahead, ahead_size);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    moved(*f, r);
    const size_t into_buf = direct ? std::min(rest, static_cast<size_t>(r)) : 0;
    got += into_buf;
    f->apos = 0;
    f->alen = static_cast<size_t>(r) - into_buf;
    const size_t from_ahead = std::min(want - got, f->alen);
    if (from_ahead > 0) std::memcpy(p + got, ahead, from_ahead);
    f->apos = from_ahead;
    got += from_ahead;
  }
  return static_cast<int64_t>(got);
}

bool unit_write(int64_t u, const void* buf, int64_t n) {
  iovec v{const_cast<void*>(buf), static_cast<size_t>(n < 0 ? 0 : n)};
  return n >= 0 && unit_writev(u, std::span<const iovec>(&v, 1));
}

bool unit_writev(int64_t u, std::span<const iovec> parts) {
  unit_file* f = find(u);
  constexpr size_t most = 16;
  if (!f || parts.size() > most || !prepare_write(*f)) return false;
  iovec v[most];
  std::copy(parts.begin(), parts.end(), v);
  return unit_writev_all(*f, v, static_cast<int>(parts.size()));
}

int64_t unit_remaining(int64_t u) {
  unit_file* f = find(u);
  if (!f) return -1;
  struct stat st {};
  const off_t pos = position(*f);
  if (pos < 0 || ::fstat(f->fd, &st) != 0) return -1;
  f->size_seen = st.st_size;
  return st.st_size > pos ? static_cast<int64_t>(st.st_size - pos) : 0;
}

bool unit_holds(int64_t u, int64_t n) {
  unit_file* f = find(u);
  if (!f || n < 0) return false;
  const off_t pos = position(*f);
  if (pos < 0) return false;
  if (f->size_seen >= pos && n <= f->size_seen - pos) return true;
  const int64_t rest = unit_remaining(u);
  return rest >= 0 && n <= rest;
}

bool unit_skip(int64_t u, int64_t n) {
  unit_file* f = find(u);
  if (!f || n < 0) return false;
  f->written = false;
  const size_t within = std::min(static_cast<size_t>(n), ahead_left(*f));
  f->apos += within;
  n -= static_cast<int64_t>(within);
  if (n == 0) return true;
  // Past the read-ahead: the descriptor moves on from its own offset.
  f->apos = f->alen = 0;
  f->kpos = ::lseek(f->fd, static_cast<off_t>(n), SEEK_CUR);
  return f->kpos >= 0;
}

bool unit_rewind(int64_t u) {
  unit_file* f = find(u);
  if (!f) return false;
  f->apos = f->alen = 0;
  f->written = false;
  f->kpos = ::lseek(f->fd, 0, SEEK_SET);
  return f->kpos == 0;
}

bool unit_endfile(int64_t u) {
  unit_file* f = find(u);
  if (!f) return false;
  // The unit may have read ahead: the file ends after what was consumed.
  if (!drop_readahead(*f)) return false;
  const off_t pos = position(*f);
  if (pos < 0) return false;
  f->written = true;
  f->size_seen = -1;
  return ::ftruncate(f->fd, pos) == 0;
}

bool unit_read_line(int64_t u, std::string& line) {
  unit_file* f = find(u);
  if (!f) return false;
  f->written = false;
  line.clear();
  for (;;) {
    char* const ahead = ahead_buffer(*f);
    if (f->apos >= f->alen) {
      ssize_t r = ::read(f->fd, ahead, ahead_size);
      if (r < 0 && errno == EINTR) continue;
      f->apos = f->alen = 0;
      if (r <= 0) return !line.empty();
      moved(*f, r);
      f->alen = static_cast<size_t>(r);
    }
    const char* const from = ahead + f->apos;
    const char* const end = ahead + f->alen;
    const char* const nl = std::find(from, end, '\n');
    line.append(from, nl);
    if (nl == end) {
      f->apos = f->alen;
    } else {
      f->apos = static_cast<size_t>(nl + 1 - ahead);
      return true;
    }
  }
}

bool unit_write_line(int64_t u, std::string_view line) {
  unit_file* f = find(u);
  if (!f || !drop_readahead(*f)) return false;
  std::string s(line);
  s.push_back('\n');
  iovec v{s.data(), s.size()};
  return unit_writev_all(*f, &v, 1);
}

void unit_close(int64_t u) {
  auto& t = table();
  auto it = t.find(u);
  if (it == t.end()) return;
  if (it->second.owned && it->second.fd >= 0) ::close(it->second.fd);
  t.erase(it);
}

void unit_close_all() {
  for (auto& [u, f] : table())
    if (f.owned && f.fd >= 0) ::close(f.fd);
  table().clear();
}

}  // namespace zolka
