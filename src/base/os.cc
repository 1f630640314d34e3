#include "base/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellix::os {
namespace {

constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kIsLink = " is a symbolic link";
constexpr std::string_view kIsNotRegular = " is not a regular file";
constexpr std::size_t kMebibyte = std::size_t{1} << 20;

Unexpected<Error> system_error(int code) { return fail(std::generic_category().message(code)); }

// Whether `name` (relative to the folder `folder`) is a symbolic link itself.
bool is_link(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// "larger than 64 MiB", or in bytes for a limit that is no whole number of mebibytes.
Unexpected<Error> too_large_error(std::size_t max_bytes) {
  const bool in_mebibytes = max_bytes >= kMebibyte && max_bytes % kMebibyte == 0;
  return fail("larger than " + std::to_string(in_mebibytes ? max_bytes / kMebibyte : max_bytes) +
              (in_mebibytes ? " MiB" : " bytes"));
}

// Closes the descriptor when the reading ends, on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Writes all of `content`, resuming after interruptions and partial writes.
Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t count = ::write(fd, content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// A file is only complete once it is closed without error (some file systems report a failed
// write only then).
Result<void> write_and_close(FileDescriptor& file, std::string_view content) {
  PX_CHECK(write_all(file.get(), content));
  if (file.close() != 0) return system_error(errno);
  return {};
}

}  // namespace

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return system_error(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegular));
  const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  if (size > max_bytes) return too_large_error(max_bytes);

  // Read straight into the text, growing it when the file turns out longer than its size said
  // (it may grow while it is read), but never past the limit.
  std::string content(std::min(size, max_bytes - 1) + 1, '\0');
  std::size_t length = 0;
  while (true) {
    if (length == content.size()) {
      if (length > max_bytes) return too_large_error(max_bytes);
      // Doubles, up to one byte past the limit: that byte tells a file just too large.
      content.resize(length + std::min(length, max_bytes - length + 1));
    }
    const ssize_t count = ::read(file.get(), content.data() + length, content.size() - length);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    length += static_cast<std::size_t>(count);
  }
  if (length > max_bytes) return too_large_error(max_bytes);
  content.resize(length);
  return content;
}

Result<void> write_file_in_folder(const std::string& path, std::string_view name,
                                  std::string_view content) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return system_error(errno);
  // O_NOFOLLOW fails with ELOOP on a link at the last step of the path.
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int error = errno;
    if (is_link(AT_FDCWD, path)) return fail(path + std::string(kIsLink));
    return system_error(error);
  }
  const std::string file_name(name);
  // O_NONBLOCK: a FIFO planted there fails at once instead of waiting for a reader.
  FileDescriptor file(::openat(folder.get(), file_name.c_str(),
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    const int error = errno;
    if (is_link(folder.get(), file_name)) return fail(path + "/" + file_name + std::string(kIsLink));
    if (error == ENXIO) return fail(path + "/" + file_name + std::string(kIsNotRegular));
    return system_error(error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return system_error(errno);
  if (!S_ISREG(info.st_mode)) return fail(path + "/" + file_name + std::string(kIsNotRegular));
  if (::ftruncate(file.get(), 0) != 0) return system_error(errno);
  return write_and_close(file, content);
}

Result<void> write_file(const std::string& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return system_error(errno);
  return write_and_close(file, content);
}

Result<void> replace_file(const std::string& path, std::string_view content) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return system_error(errno);
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkstemp(temporary.data()));
  if (file.get() < 0) return system_error(errno);
  const auto written = [&]() -> Result<void> {
    if (::fchmod(file.get(), info.st_mode & 07777) != 0) return system_error(errno);
    PX_CHECK(write_and_close(file, content));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return system_error(errno);
    return {};
  }();
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<NewFile> create_new_file(const std::string& path, std::string_view content) {
  // The opening below alone would also refuse a folder named with a trailing slash, but as
  // "Is a directory"; anything already at the path is reported alike.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return NewFile::AlreadyExists;
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    if (errno == EEXIST) return NewFile::AlreadyExists;
    return system_error(errno);
  }
  if (auto written = write_and_close(file, content); !written) {
    // The file is ours alone (it did not exist a moment ago); a half-written one would only
    // make the next attempt fail with "already exists".
    ::unlink(path.c_str());
    return unexpected(std::move(written).error());
  }
  return NewFile::Created;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.modified_seconds = info.st_mtim.tv_sec;
  stamp.modified_nanoseconds = info.st_mtim.tv_nsec;
  stamp.changed_seconds = info.st_ctim.tv_sec;
  stamp.changed_nanoseconds = info.st_ctim.tv_nsec;
  stamp.size = info.st_size;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  return stamp;
}

bool create_folders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

std::vector<std::string> list_subfolders(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) return names;
  // An entry that cannot be examined is skipped, as is the rest after a failed step.
  for (auto entry = entries; !error && entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    std::error_code entry_error;
    if (entry->is_directory(entry_error)) names.push_back(entry->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> remove_tree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail(error.message());
  return {};
}

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace pellix::os
