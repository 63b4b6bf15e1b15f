#include "firmware/PackageList.h"

#include <cstdio>

namespace corvane {

PackageList::~PackageList() { Close(); }

bool PackageList::Open(const std::string& path) {
  Close();
  ended_ = false;
  failed_ = false;
  // Only a regular file: the runtime the lists were made for cannot open a
  // folder as a file, and a FIFO or a device would stall or never end.
  file_ = RegularFile::Open(path);
  openStatus_ = file_.Status();
  return file_.IsOpen();
}

void PackageList::Close() { file_.Close(); }

int PackageList::GetChar() {
  FILE* file = file_.Stream();
  if (!file || ended_) return EOF;
  int c = getc(file);
  if (c == '\r') {
    int next = getc(file);
    if (next == '\n') return '\n';
    if (next != EOF) {
      ungetc(next, file);
    } else if (ferror(file)) {
      failed_ = true;
      ended_ = true;
      return EOF;
    }
    return '\r';
  }
  if (c == 0x1A || c == EOF) {
    if (c == EOF && ferror(file)) failed_ = true;
    ended_ = true;
    return EOF;
  }
  return c;
}

bool PackageList::ReadEntry(std::string* entry) {
  entry->clear();
  bool any = false;
  while (entry->size() < kListReadLimit) {
    int c = GetChar();
    if (c == EOF) break;
    any = true;
    entry->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A read error ends the list, even in the middle of an entry.
  if (failed_ || !any) {
    entry->clear();
    return false;
  }
  if (!entry->empty() && entry->back() == '\n') entry->pop_back();
  const size_t zero = entry->find('\0');
  if (zero != std::string::npos) entry->resize(zero);
  return true;
}

}  // namespace corvane
