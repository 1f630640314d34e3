// The operating system behind small functions, so that modules never call it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellix::os {

// Yields the whole content of the regular file at `path`. Anything else there is refused before
// a byte is read, so that a FIFO cannot hang the reader nor a device fill its memory: a folder
// with "Is a directory", any other kind with "not a regular file"; so is a file of more than
// `max_bytes` ("larger than 64 MiB"). Other errors are the system's description of the failure
// ("No such file or directory").
Result<std::string> read_file(const std::string& path,
                              std::size_t max_bytes = static_cast<std::size_t>(-1));

// Writes `content` to the file at `path`, creating it or replacing what it held; the error is
// the system's description of the failure.
Result<void> write_file(const std::string& path, std::string_view content);

// Writes `content` to the file `name` inside the folder at `path`, creating the folder when it
// is missing and replacing what the file held. A symbolic link is followed at neither place, so
// that nothing planted there can send the writing elsewhere: "{path} is a symbolic link" and
// "{path}/{name} is a symbolic link", or "... is not a regular file" for a FIFO or device.
Result<void> write_file_in_folder(const std::string& path, std::string_view name,
                                  std::string_view content);

// Replaces the content of the existing file at `path` in one step: `content` goes to a new file
// beside it (with the old file's permissions), which then takes the old one's place, so a
// failure part way (a full disk) leaves the old content whole. The error is the system's
// description of the failure.
Result<void> replace_file(const std::string& path, std::string_view content);

// What `create_new_file` found.
enum class NewFile { Created, AlreadyExists };

// Creates the file at `path` with `content` unless something is already there (a file, a
// folder, a link, even a broken one), in one step, so that a file made at the same moment by
// another process is never replaced. A file it created but could not fill is removed again;
// the error is the system's description of the failure.
Result<NewFile> create_new_file(const std::string& path, std::string_view content);

// What tells one state of a file from another: its times, size and identity.
struct FileStamp {
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;  // the status change time: permissions, links, content
  std::int64_t changed_nanoseconds = 0;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of whatever is at `path` (links followed), or nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

// Creates the folder at `path` and every missing parent; yields whether it exists afterwards.
bool create_folders(const std::string& path);

// The names of the entries of the folder at `path` that are folders (or links to folders), in
// byte order; none when the folder cannot be listed.
std::vector<std::string> list_subfolders(const std::string& path);

// Removes `path` and, for a folder, everything inside; nothing there is no failure. The error
// is the system's description of the first failure.
Result<void> remove_tree(const std::string& path);

// True when the open file `descriptor` is a terminal.
bool is_terminal(int descriptor);

}  // namespace pellix::os
