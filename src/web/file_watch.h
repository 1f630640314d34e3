// Tells whether a file has been written to since last asked, by any process, without reading
// it: the kernel queues a note of each write (inotify), and asking costs one system call.
#pragma once

#include <optional>
#include <string>

namespace pellix {

class FileWatch {
 public:
  // Watches the file at `path` from now on; none when it does not exist or cannot be watched.
  static std::optional<FileWatch> start(const std::string& path);

  FileWatch(FileWatch&& other) noexcept;
  FileWatch& operator=(FileWatch&& other) noexcept;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // Whether the file was written to, truncated, replaced or removed since the watch started or
  // this was last asked; also true when notes were lost, so that a reader never trusts a view
  // it should not. After a removal or replacement, every later answer is true.
  bool changed();
  // False once the file was removed or replaced, or the watch failed: `changed` then answers
  // true for ever, and the caller had better find out another way.
  bool is_watching() const { return !is_gone_ && fd_ >= 0; }

 private:
  explicit FileWatch(int fd) : fd_(fd) {}

  int fd_ = -1;
  bool is_gone_ = false;
};

}  // namespace pellix
