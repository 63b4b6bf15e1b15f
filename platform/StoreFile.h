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

// Failures leave the system's reason in errno, for the user to be told.

enum class ReadResult { Ok, Missing, Failed };
// Reads the whole file; stops once more than maxBytes were read (enough to
// know the file is too big to be ours). Only a regular file is read: a pipe
// or device planted at the name would block or never end. With
// followSymlink false, a symbolic link at the name fails (ELOOP): the paths
// that go on to replace the file use that, so that they never take over
// what some other file holds.
ReadResult ReadWholeFile(const std::string& path, std::string* out, size_t maxBytes = static_cast<size_t>(-1),
                         bool followSymlink = true);

std::string FolderOf(const std::string& path);

// Temporary file (owner only, whatever the umask), flushed, renamed over the
// old one, folder flushed: after a crash the file is either the old one or
// the new one, whole. The temporary is "<path>.tmp-XXXXXX", made under a new
// random name that nothing (a planted symbolic link included) has yet.
bool ReplaceFile(const std::string& path, const std::string& data);

// Renames a damaged file to "<path>.damaged-<time>" under a name nothing has
// yet, and returns that name; empty when it could not be moved.
std::string MoveAside(const std::string& path);

// Creates every missing folder of path with mode.
bool MakeFolders(const std::string& path, mode_t mode);

// Holds the exclusive lock on "<file>.lock" for its lifetime. The lock file
// stays in place: removing it would let two writers lock different files.
// Anything but a regular file at the lock name (a symbolic link above all,
// which would make us create or lock a file elsewhere) is refused.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  // errno of the failure when not held.
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace corvane::storefile
