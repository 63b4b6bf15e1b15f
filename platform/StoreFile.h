#pragma once
// What the registry store and the INI profile share about their files: our
// single-byte texts kept as UTF-8 on disk, whole-file reads, atomic
// replacement, a damaged file moved aside, and the lock that serialises
// writers of one file across programs.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace corvane::storefile {

std::string Latin1ToUtf8(const std::string& in);
// Strict: anything that is not UTF-8 for a character of U+0000..U+00FF
// (overlong forms included) is refused, never guessed at.
bool Utf8ToLatin1(const std::string& in, std::string* out);

enum class ReadResult { Ok, Missing, Failed };
// Reads the whole file; stops once more than maxBytes were read (enough to
// know the file is too big to be ours).
ReadResult ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes = static_cast<size_t>(-1));

std::string FolderOf(const std::string& path);

// Temporary file (owner only, whatever the umask), flushed, renamed over the
// old one, folder flushed: after a crash the file is either the old one or
// the new one, whole.
bool ReplaceFile(const std::string& path, const std::string& data);

// Renames a damaged file to "<path>.damaged-<time>" under a name nothing has
// yet, and returns that name; empty when it could not be moved.
std::string MoveAside(const std::string& path);

// Creates every missing folder of path with mode.
bool MakeFolders(const std::string& path, mode_t mode);

// Holds the exclusive lock on "<file>.lock" for its lifetime. The lock file
// stays in place: removing it would let two writers lock different files.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace corvane::storefile
