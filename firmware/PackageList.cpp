#include "firmware/PackageList.h"

#include <sys/stat.h>

namespace corvane {

PackageList::~PackageList() { Close(); }

bool PackageList::Open(const std::string& path) {
  Close();
  ended_ = false;
  failed_ = false;
  if (path.empty()) return false;
  file_ = fopen(path.c_str(), "rb");
  if (!file_) return false;
  // The runtime the lists were made for cannot open a folder as a file.
  struct stat st {};
  if (fstat(fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
    Close();
    return false;
  }
  return true;
}

void PackageList::Close() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

int PackageList::GetChar() {
  if (!file_ || ended_) return EOF;
  int c = getc(file_);
  if (c == '\r') {
    int next = getc(file_);
    if (next == '\n') return '\n';
    if (next != EOF) {
      ungetc(next, file_);
    } else if (ferror(file_)) {
      failed_ = true;
      ended_ = true;
      return EOF;
    }
    return '\r';
  }
  if (c == 0x1A || c == EOF) {
    if (c == EOF && ferror(file_)) failed_ = true;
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
