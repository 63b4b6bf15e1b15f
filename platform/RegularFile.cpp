#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane {

RegularFile::~RegularFile() { Close(); }

RegularFile::RegularFile(RegularFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), status_(other.status_), error_(other.error_), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, nullptr);
    status_ = other.status_;
    error_ = other.error_;
    size_ = other.size_;
  }
  return *this;
}

void RegularFile::Close() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

RegularFile RegularFile::Open(const std::string& path) {
  RegularFile result;
  result.status_ = OpenStatus::kFailed;
  if (path.empty() || path.find('\0') != std::string::npos) {
    result.status_ = OpenStatus::kMissing;
    result.error_ = ENOENT;
    return result;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer, and some devices wait in open as well. O_NOCTTY: a terminal
  // named here must not become this process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.error_ = errno;
    if (result.error_ == ENOENT || result.error_ == ENOTDIR) result.status_ = OpenStatus::kMissing;
    return result;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    result.error_ = errno;
    ::close(fd);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    result.status_ = OpenStatus::kFolder;
    result.error_ = EISDIR;
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    result.status_ = OpenStatus::kNotRegular;
    return result;
  }
  // Reads of a regular file block as usual from here on.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result.error_ = errno;
    ::close(fd);
    return result;
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    result.error_ = errno;
    ::close(fd);
    return result;
  }
  result.file_ = file;
  result.status_ = OpenStatus::kOpened;
  result.size_ = static_cast<uint64_t>(st.st_size);
  return result;
}

std::string NotRegularFileText(const std::string& path) { return path + " is not a regular file"; }

}  // namespace corvane
