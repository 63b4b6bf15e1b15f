#pragma once
// Reads the package list (corvane.cvi) the way the runtime's text mode and
// fgets would on the PC the CD was made for: CR LF reads as one line feed,
// a Ctrl-Z ends the text, and an entry is taken at most 31 characters at a
// time, so the rest of a longer line comes back as an entry of its own.

#include <string>

#include "platform/RegularFile.h"

namespace corvane {

inline constexpr size_t kListReadLimit = 31;  // characters per read, line feed included

class PackageList {
 public:
  PackageList() = default;
  ~PackageList();
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  // False when the list cannot be opened or is no regular file (a folder, a
  // FIFO, a device); OpenStatus tells which. Never waits for a writer.
  bool Open(const std::string& path);
  OpenStatus LastOpenStatus() const { return openStatus_; }
  void Close();

  // The next entry with one line feed removed from its end; false at the
  // end of the list or on a read error (see Failed). The entry ends at a
  // zero byte, as a C string would.
  bool ReadEntry(std::string* entry);

  // True once reading broke off because of an error rather than the end.
  bool Failed() const { return failed_; }

 private:
  int GetChar();  // one character in text mode, EOF at the end or on error

  RegularFile file_;
  OpenStatus openStatus_ = OpenStatus::kMissing;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace corvane
