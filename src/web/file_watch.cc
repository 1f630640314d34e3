#include "web/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace pellix {
namespace {

// Writes and truncations; what ends the watch (removal, a rename over the file, an unmount).
constexpr std::uint32_t kWritten = IN_MODIFY;
constexpr std::uint32_t kEnded =
    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW;

}  // namespace

std::optional<FileWatch> FileWatch::start(const std::string& path) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::inotify_add_watch(fd, path.c_str(), kWritten | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) <
      0) {
    ::close(fd);
    return std::nullopt;
  }
  return FileWatch(fd);
}

FileWatch::FileWatch(FileWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), is_gone_(other.is_gone_) {}

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    is_gone_ = other.is_gone_;
  }
  return *this;
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileWatch::changed() {
  if (is_gone_ || fd_ < 0) return true;
  bool seen = false;
  // Every note queued is read, so that the next question starts from nothing.
  alignas(inotify_event) char notes[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, notes, sizeof notes);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) is_gone_ = true;  // cannot say, so never trust again
      return seen || is_gone_;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      inotify_event note;
      std::memcpy(&note, notes + at, sizeof note);
      if ((note.mask & kEnded) != 0) is_gone_ = true;
      seen = true;
      at += static_cast<ssize_t>(sizeof note + note.len);
    }
  }
}

}  // namespace pellix
