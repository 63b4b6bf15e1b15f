#include "platform/RegistryStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <unordered_map>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/StoreFile.h"

namespace corvane {

namespace {

using namespace storefile;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr char kDefaultRoot[] = "HKEY_LOCAL_MACHINE";
constexpr uint32_t kTypeBinary = 3;  // REG_BINARY, written "hex:" as the export does
// Keys nest no deeper than the registry lets them. Writing, copying and
// freeing a hive go down the tree recursively, so a file of one very deep
// path would otherwise use up the stack.
constexpr size_t kMaxKeyDepth = 512;
// The hive holds the address history and the time zones: under three
// megabytes even with 40,000 addresses. A bigger file is not ours, and
// reading it whole would cost many times its size in memory. It is refused
// like a damaged one, and a change that would grow the file past it is not
// saved (the next start would refuse the file).
constexpr size_t kMaxFileBytes = 4 << 20;

struct Value {
  std::string name;  // as first created
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::string name;  // as first created
  std::vector<Value> values;
  // Keyed by the lower-cased name: lookups ignore case and enumeration comes
  // out in a stable sorted order.
  std::map<std::string, std::unique_ptr<Key>> subkeys;
};

using ascii::IsBlank;
using ascii::SameIgnoringCase;
using ascii::Trimmed;

std::unique_ptr<Key> Clone(const Key& key) {
  auto copy = std::make_unique<Key>();
  copy->name = key.name;
  copy->values = key.values;
  for (const auto& [folded, child] : key.subkeys) copy->subkeys.emplace(folded, Clone(*child));
  return copy;
}

// A name we can write on one line of the file: no control characters.
bool IsStorableName(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Splits "a\b\c" into its parts. Empty parts (doubled or trailing
// backslashes) are dropped, so "a\b\" names the same key as "a\b".
std::vector<std::string> SplitKeyPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

const Key* FindKey(const Key& root, const std::string& path) {
  const Key* key = &root;
  for (const std::string& part : SplitKeyPath(path)) {
    auto it = key->subkeys.find(ascii::Lowered(part));
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

Key* CreatePath(Key& root, const std::vector<std::string>& parts, bool* created) {
  Key* key = &root;
  for (const std::string& part : parts) {
    auto& slot = key->subkeys[ascii::Lowered(part)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = part;
      if (created) *created = true;
    }
    key = slot.get();
  }
  return key;
}

Value* FindValue(Key& key, const std::string& name) {
  for (Value& v : key.values) {
    if (SameIgnoringCase(v.name, name)) return &v;
  }
  return nullptr;
}

// ---- Writing ---------------------------------------------------------------

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string HexList(const std::vector<uint8_t>& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 3);
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// A string value is written as "text" only when that form gives back exactly
// the same bytes: printable text and a single closing NUL.
bool IsPlainString(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] < 0x20) return false;
  }
  return true;
}

std::string ValueLine(const Value& v) {
  std::string line = v.name.empty() ? std::string("@") : Quoted(v.name);
  line.push_back('=');
  const auto type = static_cast<RegType>(v.type);
  if (type == RegType::String && IsPlainString(v.data)) {
    line += Quoted(std::string(v.data.begin(), v.data.end() - 1));
  } else if (type == RegType::Dword && v.data.size() == 4) {
    const uint32_t n = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                       (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(n));
    line += text;
  } else {
    // Everything else as raw bytes, one per stored byte. Multi-strings are
    // kept in our single-byte form (one byte per character), not the two
    // bytes per character a registry export would show.
    if (v.type == kTypeBinary) {
      line += "hex:";
    } else {
      char text[24];
      std::snprintf(text, sizeof text, "hex(%x):", static_cast<unsigned>(v.type));
      line += text;
    }
    line += HexList(v.data);
  }
  return line;
}

void WriteKey(const Key& key, const std::string& path, bool isRoot, std::string* out) {
  if (!isRoot || !key.values.empty()) {
    *out += "[" + path + "]\n";
    for (const Value& v : key.values) *out += ValueLine(v) + "\n";
    *out += "\n";
  }
  for (const auto& [folded, child] : key.subkeys) WriteKey(*child, path + "\\" + child->name, false, out);
}

std::string Serialize(const Key& root, const std::string& rootName) {
  std::string text = std::string(kHeader) + "\n\n";
  WriteKey(root, rootName, true, &text);
  return Latin1ToUtf8(text);
}

// ---- Reading ---------------------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at s[pos] == '"'; on success pos is just past
// the closing quote. Only \\ and \" are escapes.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  size_t i = *pos + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      out->push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;  // no closing quote
}

// "31,39,00" (blanks around the commas allowed; may be empty).
bool ParseHexList(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  const std::string s = Trimmed(text);
  if (s.empty()) return true;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    int digits = 0;
    unsigned value = 0;
    while (i < s.size() && digits < 3 && HexDigit(s[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexDigit(s[i]));
      ++digits;
      ++i;
    }
    if (digits < 1 || digits > 2) return false;
    out->push_back(static_cast<uint8_t>(value));
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i == s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

class Parser {
 public:
  Parser(const std::string& latin1Text) : text_(latin1Text) {}

  // Fills root and rootName; false when the text is not a hive file we wrote
  // or one a person edited within the same rules.
  bool Run(Key* root, std::string* rootName) {
    std::string raw;
    bool more;
    while ((more = NextLine(&raw)) && Trimmed(raw).empty()) {
    }
    if (!more) return true;  // nothing at all: an empty hive
    if (Trimmed(raw) != kHeader) return false;
    Key* current = nullptr;
    while (NextLine(&raw)) {
      if (HasControl(raw)) return false;
      const std::string line = Trimmed(raw);
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        current = Section(line, root, rootName);
        if (!current) return false;
      } else if (line[0] == '"' || line[0] == '@') {
        if (!current || !ValueEntry(line, current)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  // The lines are taken one at a time rather than split up front: a file of
  // short lines would otherwise cost many times its size in memory.
  bool NextLine(std::string* line) {
    if (next_ > text_.size()) return false;
    size_t end = text_.find('\n', next_);
    if (end == std::string::npos) end = text_.size();
    line->assign(text_, next_, end - next_);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    next_ = end + 1;
    return true;
  }

  static bool HasControl(const std::string& line) {
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
    }
    return false;
  }

  Key* Section(const std::string& line, Key* root, std::string* rootName) {
    if (line.size() < 2 || line.back() != ']') return nullptr;
    const std::string inner = line.substr(1, line.size() - 2);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= inner.size()) {
      size_t end = inner.find('\\', start);
      if (end == std::string::npos) end = inner.size();
      if (end == start) return nullptr;                 // empty name
      if (parts.size() > kMaxKeyDepth) return nullptr;  // the root and kMaxKeyDepth keys below it
      parts.push_back(inner.substr(start, end - start));
      start = end + 1;
    }
    // One hive per file: every section lies under the same root.
    if (rootName->empty()) {
      *rootName = parts[0];
    } else if (!SameIgnoringCase(*rootName, parts[0])) {
      return nullptr;
    }
    parts.erase(parts.begin());
    return CreatePath(*root, parts, nullptr);
  }

  bool ValueEntry(const std::string& line, Key* key) {
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ParseQuoted(line, &pos, &name)) {
      return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    std::string rest = line.substr(pos);

    Value value;
    value.name = name;
    if (!rest.empty() && rest[0] == '"') {
      size_t end = 0;
      std::string text;
      if (!ParseQuoted(rest, &end, &text) || end != rest.size()) return false;
      value.type = static_cast<uint32_t>(RegType::String);
      value.data.assign(text.begin(), text.end());
      value.data.push_back(0);
    } else if (rest.compare(0, 6, "dword:") == 0) {
      const std::string digits = rest.substr(6);
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t n = 0;
      for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        n = (n << 4) | static_cast<uint32_t>(d);
      }
      value.type = static_cast<uint32_t>(RegType::Dword);
      value.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 24)};
    } else if (rest.compare(0, 3, "hex") == 0) {
      size_t p = 3;
      uint32_t type = kTypeBinary;
      if (p < rest.size() && rest[p] == '(') {
        ++p;
        int digits = 0;
        type = 0;
        while (p < rest.size() && HexDigit(rest[p]) >= 0) {
          if (++digits > 8) return false;
          type = (type << 4) | static_cast<uint32_t>(HexDigit(rest[p]));
          ++p;
        }
        if (digits == 0 || p >= rest.size() || rest[p] != ')') return false;
        ++p;
      }
      if (p >= rest.size() || rest[p] != ':') return false;
      std::string list = rest.substr(p + 1);
      // Long lists may be wrapped with a trailing backslash, as exports do.
      std::string next;
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (!NextLine(&next) || HasControl(next)) return false;
        list += Trimmed(next);
      }
      if (!ParseHexList(list, &value.data)) return false;
      value.type = type;
    } else {
      return false;
    }

    // A later line for the same name replaces the value. Looked up by
    // index: a search through the key's values for every line would make a
    // file of many values take minutes to read.
    const auto [slot, added] = valueIndex_[key].emplace(ascii::Lowered(name), key->values.size());
    if (added) {
      key->values.push_back(std::move(value));
    } else {
      Value& existing = key->values[slot->second];
      existing.type = value.type;
      existing.data = std::move(value.data);
    }
    return true;
  }

  const std::string& text_;
  size_t next_ = 0;  // where the next line begins
  std::unordered_map<const Key*, std::unordered_map<std::string, size_t>> valueIndex_;
};

bool ParseHive(const std::string& fileBytes, Key* root, std::string* rootName) {
  if (fileBytes.size() > kMaxFileBytes) return false;
  std::string latin1;
  if (fileBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // an editor's byte-order mark
    if (!Utf8ToLatin1(fileBytes.substr(3), &latin1)) return false;
  } else if (!Utf8ToLatin1(fileBytes, &latin1)) {
    return false;
  }
  Parser parser(latin1);
  return parser.Run(root, rootName);
}

// ---- Files -----------------------------------------------------------------

std::string DefaultRootName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.erase(dot);
  // A file named after its hive (HKEY_LOCAL_MACHINE.reg) gives the root;
  // any other name gets the machine hive's.
  if (base.compare(0, 5, "HKEY_") == 0 && IsStorableName(base) && base.find('\\') == std::string::npos) {
    return base;
  }
  return kDefaultRoot;
}

}  // namespace

struct RegistryStore::Impl {
  std::string path;
  std::string keptAside;
  std::string rootName;
  std::unique_ptr<Key> root = std::make_unique<Key>();
  int lastWriteError = 0;

  enum class Change { Made, None, Refused };

  // Reads the file as it stands now. Must be called with the lock held when
  // damaged is to be moved aside. False only when the file exists but could
  // not be read, or is damaged and could not be moved: then it must not be
  // overwritten; *error (when given) then holds errno, or 0 for a damaged
  // file not to be moved. forWriting: the file is about to be replaced, so
  // a symbolic link at its name is refused rather than read through.
  bool ReadCurrent(std::unique_ptr<Key>* out, std::string* outRoot, bool moveDamaged, bool forWriting = false,
                   int* error = nullptr) {
    if (error) *error = 0;
    std::string bytes;
    auto fresh = std::make_unique<Key>();
    std::string freshRoot;
    const ReadResult read = ReadWholeFile(path, &bytes, kMaxFileBytes, !forWriting);
    if (read == ReadResult::Failed) {
      if (error) *error = errno;
      return false;
    }
    if (read == ReadResult::Ok && !ParseHive(bytes, fresh.get(), &freshRoot)) {
      if (!moveDamaged) return false;
      const std::string aside = MoveAside(path);
      if (aside.empty()) {
        if (error) *error = errno;
        return false;
      }
      keptAside = aside;
      fresh = std::make_unique<Key>();
      freshRoot.clear();
    }
    *out = std::move(fresh);
    *outRoot = freshRoot.empty() ? DefaultRootName(path) : freshRoot;
    return true;
  }

  // The file as it stands now becomes what this store holds; false leaves
  // the store as it was.
  bool TakeCurrent(bool moveDamaged) {
    std::unique_ptr<Key> fresh;
    std::string freshRoot;
    if (!ReadCurrent(&fresh, &freshRoot, moveDamaged)) return false;
    root = std::move(fresh);
    rootName = freshRoot;
    return true;
  }

  // Nothing usable to read: an empty store under the name the path gives.
  void StartEmpty() {
    root = std::make_unique<Key>();
    rootName = DefaultRootName(path);
  }

  RegResult Refuse(int error) {
    lastWriteError = error != 0 ? error : EIO;
    return RegResult::IoError;
  }

  // Lock, read again, change, write, unlock: another program's changes made
  // since our last read are kept.
  template <typename ChangeFn>
  RegResult Mutate(ChangeFn change) {
    if (path.empty()) return Refuse(EACCES);  // the config folder was refused
    FileLock lock(path);
    if (!lock.Held()) return Refuse(lock.Error());
    std::unique_ptr<Key> current;
    std::string currentRoot;
    int readError = 0;
    if (!ReadCurrent(&current, &currentRoot, true, true, &readError)) return Refuse(readError);
    std::unique_ptr<Key> changed = Clone(*current);
    const Change outcome = change(*changed);
    int error = 0;
    if (outcome == Change::Refused) {
      error = EINVAL;
    } else if (outcome == Change::Made) {
      const std::string text = Serialize(*changed, currentRoot);
      if (text.size() > kMaxFileBytes) {
        error = EFBIG;
      } else if (!ReplaceFile(path, text)) {
        error = errno;
      }
    }
    if (outcome == Change::Refused || error != 0) {
      root = std::move(current);
      rootName = currentRoot;
      return Refuse(error);
    }
    root = std::move(changed);
    rootName = currentRoot;
    lastWriteError = 0;
    return RegResult::Success;
  }
};

RegistryStore::RegistryStore(std::string filePath) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(filePath);
  impl_->rootName = DefaultRootName(impl_->path);
}

RegistryStore::~RegistryStore() = default;

void RegistryStore::Load() {
  impl_->keptAside.clear();
  // Plain read first, so that loading a missing file creates nothing (not
  // even the lock file).
  if (impl_->TakeCurrent(false)) return;
  // Unreadable or damaged. Decide under the lock, so that a file another
  // program has just replaced whole is not moved aside by mistake.
  FileLock lock(impl_->path);
  if (lock.Held() && impl_->TakeCurrent(true)) return;
  impl_->StartEmpty();
}

void RegistryStore::LoadReadOnly() {
  impl_->keptAside.clear();
  if (!impl_->TakeCurrent(false)) impl_->StartEmpty();
}

const std::string& RegistryStore::FilePath() const { return impl_->path; }

const std::string& RegistryStore::KeptAsidePath() const { return impl_->keptAside; }

int RegistryStore::LastWriteError() const { return impl_->lastWriteError; }

bool RegistryStore::KeyExists(const std::string& keyPath) const { return FindKey(*impl_->root, keyPath) != nullptr; }

RegResult RegistryStore::CreateKey(const std::string& keyPath) {
  const std::vector<std::string> parts = SplitKeyPath(keyPath);
  if (parts.size() > kMaxKeyDepth) return impl_->Refuse(EINVAL);
  for (const std::string& part : parts) {
    if (!IsStorableName(part)) return impl_->Refuse(EINVAL);
  }
  return impl_->Mutate([&](Key& root) {
    bool created = false;
    CreatePath(root, parts, &created);
    return created ? Impl::Change::Made : Impl::Change::None;
  });
}

RegResult RegistryStore::EnumSubkey(const std::string& keyPath, uint32_t index, char* name, size_t nameSize) const {
  const Key* key = FindKey(*impl_->root, keyPath);
  if (!key) return RegResult::NotFound;
  if (index >= key->subkeys.size()) return RegResult::NoMoreItems;
  auto it = key->subkeys.begin();
  std::advance(it, index);
  const std::string& subkeyName = it->second->name;
  if (name == nullptr || subkeyName.size() + 1 > nameSize) return RegResult::MoreData;
  std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
  return RegResult::Success;
}

RegResult RegistryStore::EnumSubkeys(const std::string& keyPath, size_t nameSize,
                                     std::vector<std::string>* names) const {
  names->clear();
  const Key* key = FindKey(*impl_->root, keyPath);
  if (!key) return RegResult::NotFound;
  for (const auto& [folded, child] : key->subkeys) {
    if (child->name.size() + 1 <= nameSize) names->push_back(child->name);
  }
  return RegResult::Success;
}

std::vector<std::string> RegistryStore::Subkeys(const std::string& keyPath) const {
  std::vector<std::string> names;
  if (const Key* key = FindKey(*impl_->root, keyPath)) {
    for (const auto& [folded, child] : key->subkeys) names.push_back(child->name);
  }
  return names;
}

RegResult RegistryStore::QueryValue(const std::string& keyPath, const std::string& valueName, RegType* type,
                                    std::vector<uint8_t>* data) const {
  const Key* key = FindKey(*impl_->root, keyPath);
  if (!key) return RegResult::NotFound;
  for (const Value& v : key->values) {
    if (SameIgnoringCase(v.name, valueName)) {
      if (type) *type = static_cast<RegType>(v.type);
      if (data) *data = v.data;
      return RegResult::Success;
    }
  }
  return RegResult::NotFound;
}

RegResult RegistryStore::SetValue(const std::string& keyPath, const std::string& valueName, RegType type,
                                  const std::vector<uint8_t>& data) {
  return SetValues({Write{keyPath, valueName, type, data}});
}

RegResult RegistryStore::SetValues(const std::vector<Write>& writes) {
  std::vector<std::vector<std::string>> paths;
  for (const Write& w : writes) {
    paths.push_back(SplitKeyPath(w.keyPath));
    if (paths.back().size() > kMaxKeyDepth) return impl_->Refuse(EINVAL);
    for (const std::string& part : paths.back()) {
      if (!IsStorableName(part)) return impl_->Refuse(EINVAL);
    }
    if (!IsStorableName(w.valueName)) return impl_->Refuse(EINVAL);
  }
  return impl_->Mutate([&](Key& root) {
    Impl::Change outcome = Impl::Change::None;
    for (size_t i = 0; i < writes.size(); ++i) {
      const Write& w = writes[i];
      Key* key = CreatePath(root, paths[i], nullptr);
      if (Value* existing = FindValue(*key, w.valueName)) {
        if (existing->type == static_cast<uint32_t>(w.type) && existing->data == w.data) continue;
        existing->type = static_cast<uint32_t>(w.type);
        existing->data = w.data;
      } else {
        key->values.push_back(Value{w.valueName, static_cast<uint32_t>(w.type), w.data});
      }
      outcome = Impl::Change::Made;
    }
    return outcome;
  });
}

std::vector<uint8_t> RegistryStore::StringData(const std::string& text) {
  // Stored with its closing NUL, as the registry keeps a string value.
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

RegResult RegistryStore::SetString(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  return SetValue(keyPath, valueName, RegType::String, StringData(text));
}

RegResult RegistryStore::SetDword(const std::string& keyPath, const std::string& valueName, uint32_t value) {
  const std::vector<uint8_t> data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(keyPath, valueName, RegType::Dword, data);
}

namespace {

// Someone but us (and root, who can change anything anyway) can put files
// into the folder or replace the ones there.
bool OthersCanChange(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0);
}

std::string RefusedFolderText(const std::string& folder) {
  return "The settings folder " + folder +
         " can be changed by other users, so it is not used: settings are neither read nor kept in this run. "
         "Make it a folder of your own that only you can change.";
}

}  // namespace

std::string ConfigFolder(std::string* refusal) {
  if (refusal) refusal->clear();
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {  // a relative setting is to be ignored
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeText = home && home[0] ? home : "";
    if (homeText.empty()) {
      if (const struct passwd* pw = getpwuid(getuid())) homeText = pw->pw_dir ? pw->pw_dir : "";
    }
    base = homeText + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/corvanetools";
  MakeFolders(folder, 0700);
  struct stat st;
  // Not there or not a folder: the stores' reads and writes report that.
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !OthersCanChange(st)) return folder;
  if (st.st_uid == geteuid() && chmod(folder.c_str(), 0700) == 0) return folder;
  if (refusal) *refusal = RefusedFolderText(folder);
  return std::string();
}

std::string MachineHivePath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/HKEY_LOCAL_MACHINE.reg";
}

}  // namespace corvane
