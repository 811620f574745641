// The unit table: process-wide connections of unit numbers to files, and the
// listing on unit 6 (standard output unless redirected).
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "jobctl.h"

namespace zolka {

namespace {
struct unit_file {
  int fd = -1;
  bool owned = false;   // closed by us (not standard output)
  bool text = false;
  bool read_only = false; // an existing file that may not be written
  bool written = false;   // a record unit is cut at its position on the first write
                          // after it was connected or repositioned
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string rbuf;     // read-ahead of a text unit
  size_t rpos = 0;
};

// Give back the unread part of a text unit's read-ahead, so that the file
// position is where the lines consumed so far end.
bool drop_readahead(unit_file& f) {
  const size_t ahead = f.rbuf.size() - f.rpos;
  f.rbuf.clear();
  f.rpos = 0;
  return ahead == 0 || ::lseek(f.fd, -static_cast<off_t>(ahead), SEEK_CUR) >= 0;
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

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

void listing_capture(std::string* sink) { capture_sink = sink; }

void prt(std::string_view line) {
  if (capture_sink) {
    capture_sink->append(line);
    capture_sink->push_back('\n');
    return;
  }
  std::string s(line);
  s.push_back('\n');
  const unit_file* f = find(6);
  write_all(f ? f->fd : 1, s.data(), s.size());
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
  if (!f || n < 0 || !drop_readahead(*f)) return -1;
  f->written = false;
  char* p = static_cast<char*>(buf);
  int64_t got = 0;
  while (got < n) {
    ssize_t r = ::read(f->fd, p + got, static_cast<size_t>(n - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

bool unit_write(int64_t u, const void* buf, int64_t n) {
  unit_file* f = find(u);
  if (!f || n < 0 || !drop_readahead(*f)) return false;
  if (!f->written && !f->text) {
    const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
      // A file that cannot be cut (a device such as /dev/full) is written as it is.
      struct stat st {};
      if (::fstat(f->fd, &st) != 0 || S_ISREG(st.st_mode)) return false;
    }
  }
  f->written = true;
  return write_all(f->fd, static_cast<const char*>(buf), static_cast<size_t>(n));
}

int64_t unit_remaining(int64_t u) {
  unit_file* f = find(u);
  if (!f || !drop_readahead(*f)) return -1;
  struct stat st {};
  const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::fstat(f->fd, &st) != 0) return -1;
  return st.st_size > pos ? static_cast<int64_t>(st.st_size - pos) : 0;
}

bool unit_skip(int64_t u, int64_t n) {
  unit_file* f = find(u);
  if (!f || n < 0 || !drop_readahead(*f)) return false;
  f->written = false;
  return ::lseek(f->fd, static_cast<off_t>(n), SEEK_CUR) >= 0;
}

bool unit_rewind(int64_t u) {
  unit_file* f = find(u);
  if (!f) return false;
  f->rbuf.clear();
  f->rpos = 0;
  f->written = false;
  return ::lseek(f->fd, 0, SEEK_SET) == 0;
}

bool unit_endfile(int64_t u) {
  unit_file* f = find(u);
  if (!f) return false;
  // A text unit may have read ahead: the file ends after what was consumed.
  if (!drop_readahead(*f)) return false;
  const off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return false;
  f->written = true;
  return ::ftruncate(f->fd, pos) == 0;
}

bool unit_read_line(int64_t u, std::string& line) {
  unit_file* f = find(u);
  if (!f) return false;
  f->written = false;
  line.clear();
  for (;;) {
    if (f->rpos >= f->rbuf.size()) {
      char chunk[4096];
      ssize_t r = ::read(f->fd, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        f->rbuf.clear();
        f->rpos = 0;
        return !line.empty();
      }
      f->rbuf.assign(chunk, static_cast<size_t>(r));
      f->rpos = 0;
    }
    const size_t nl = f->rbuf.find('\n', f->rpos);
    if (nl == std::string::npos) {
      line.append(f->rbuf, f->rpos, std::string::npos);
      f->rpos = f->rbuf.size();
    } else {
      line.append(f->rbuf, f->rpos, nl - f->rpos);
      f->rpos = nl + 1;
      return true;
    }
  }
}

bool unit_write_line(int64_t u, std::string_view line) {
  unit_file* f = find(u);
  if (!f || !drop_readahead(*f)) return false;
  std::string s(line);
  s.push_back('\n');
  return write_all(f->fd, s.data(), s.size());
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
