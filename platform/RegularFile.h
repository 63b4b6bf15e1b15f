#pragma once
// Opening a file that came from outside (a package on a CD, a download) for
// reading. A FIFO or a device under the expected name must not stall the
// caller: the open does not wait, and the descriptor itself, not the name,
// is checked to be a regular file before a byte is read, so the name cannot
// be swapped between the check and the open.

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane {

enum class OpenStatus {
  kOpened,
  kMissing,     // nothing of that name (or a part of the path is no folder)
  kFolder,      // a folder
  kNotRegular,  // a FIFO, a device, a socket
  kFailed,      // anything else; see Error()
};

// A regular file open for reading as a blocking stream; closed with the object.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path` (following symbolic links) without waiting for a writer or
  // a device; anything but a regular file is closed again at once.
  static RegularFile Open(const std::string& path);

  bool IsOpen() const { return file_ != nullptr; }
  FILE* Stream() const { return file_; }
  OpenStatus Status() const { return status_; }
  // The errno of a failed open; EISDIR for a folder, 0 when opened or when
  // the file is of another kind.
  int Error() const { return error_; }
  // The size when it was opened.
  uint64_t Size() const { return size_; }

  void Close();

 private:
  FILE* file_ = nullptr;
  OpenStatus status_ = OpenStatus::kMissing;
  int error_ = 0;
  uint64_t size_ = 0;
};

// "<path> is not a regular file", the words the program uses for a FIFO,
// a device or a folder where a file to read was expected.
std::string NotRegularFileText(const std::string& path);

}  // namespace corvane
