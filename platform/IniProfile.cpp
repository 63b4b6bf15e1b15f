#include "platform/IniProfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/RegistryStore.h"

#include "platform/AsciiText.h"
#include "platform/StoreFile.h"
#include "platform/TextLines.h"

namespace corvane {

namespace {

using namespace storefile;

// A profile never grows anywhere near this; a bigger file is not ours.
constexpr size_t kMaxFileBytes = 1 << 20;

using ascii::IsBlank;
using ascii::SameIgnoringCase;
using ascii::Trimmed;

bool HasControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  }
  return false;
}

// A section name we can write as "[name]" and read back the same.
bool IsStorableSection(const std::string& name) {
  return !name.empty() && !HasControl(name) && name.find(']') == std::string::npos && Trimmed(name) == name;
}

// A key we can write as "key=..." and read back the same.
bool IsStorableKey(const std::string& key) {
  if (key.empty() || HasControl(key) || Trimmed(key) != key) return false;
  if (key.find('=') != std::string::npos) return false;
  return key[0] != '[' && key[0] != ';' && key[0] != '#';
}

// ---- The parsed file -------------------------------------------------------

struct Line {
  bool isEntry = false;
  std::string key;    // entries
  std::string value;  // entries: the value as read (quotes taken off)
  std::string raw;    // comments and blank lines, kept as they were
};

struct Section {
  bool hasHeader = true;  // false for the comments before the first section
  std::string name;
  std::vector<Line> lines;
};

using Profile = std::vector<Section>;

// Values with blanks at either end, or wrapped in quotes already, are written
// in quotes so that reading (which trims and unwraps) gives them back whole.
std::string ValueText(const std::string& value) {
  const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                              (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
  return needsQuotes ? "\"" + value + "\"" : value;
}

std::string Serialize(const Profile& profile) {
  std::string text;
  for (const Section& section : profile) {
    if (section.hasHeader) text += "[" + section.name + "]\n";
    for (const Line& line : section.lines) {
      text += line.isEntry ? line.key + "=" + ValueText(line.value) : line.raw;
      text += "\n";
    }
  }
  return Latin1ToUtf8(text);
}

// False when the text is not a profile: not our encoding, control bytes, or a
// line that is neither a section, an entry, a comment nor blank.
bool Parse(const std::string& fileBytes, Profile* out) {
  out->clear();
  if (fileBytes.size() > kMaxFileBytes) return false;
  std::string bytes = fileBytes;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);  // an editor's byte-order mark
  std::string text;
  if (!Utf8ToLatin1(bytes, &text)) return false;

  for (const std::string& line : SplitLines(text)) {
    if (HasControl(line)) return false;

    const std::string trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
      if (out->empty()) out->push_back(Section{false, std::string(), {}});
      Line kept;
      kept.raw = line;
      out->back().lines.push_back(std::move(kept));
      continue;
    }
    if (trimmed[0] == '[') {
      if (trimmed.back() != ']') return false;
      const std::string name = Trimmed(trimmed.substr(1, trimmed.size() - 2));
      if (!IsStorableSection(name)) return false;
      out->push_back(Section{true, name, {}});
      continue;
    }
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos || out->empty() || !out->back().hasHeader) return false;
    Line entry;
    entry.isEntry = true;
    entry.key = Trimmed(trimmed.substr(0, equals));
    if (!IsStorableKey(entry.key)) return false;
    entry.value = Trimmed(trimmed.substr(equals + 1));
    if (entry.value.size() >= 2 && entry.value.front() == '"' && entry.value.back() == '"') {
      entry.value = entry.value.substr(1, entry.value.size() - 2);
    }
    out->back().lines.push_back(std::move(entry));
  }
  return true;
}

const Line* FindEntry(const Profile& profile, const std::string& section, const std::string& key) {
  for (const Section& s : profile) {
    if (!s.hasHeader || !SameIgnoringCase(s.name, section)) continue;
    for (const Line& line : s.lines) {
      if (line.isEntry && SameIgnoringCase(line.key, key)) return &line;
    }
  }
  return nullptr;
}

// Sets the value in the first section and entry of that name, adding either
// at the end when missing. False when nothing had to change.
bool SetEntry(Profile* profile, const std::string& section, const std::string& key, const std::string& value) {
  Section* target = nullptr;
  for (Section& s : *profile) {
    if (s.hasHeader && SameIgnoringCase(s.name, section)) {
      target = &s;
      break;
    }
  }
  if (!target) {
    profile->push_back(Section{true, section, {}});
    target = &profile->back();
  }
  for (Line& line : target->lines) {
    if (line.isEntry && SameIgnoringCase(line.key, key)) {
      if (line.value == value) return false;
      line.value = value;
      return true;
    }
  }
  // After the section's last entry, so blank lines between sections stay between them.
  size_t insertAt = 0;
  for (size_t i = 0; i < target->lines.size(); ++i) {
    if (target->lines[i].isEntry) insertAt = i + 1;
  }
  Line entry;
  entry.isEntry = true;
  entry.key = key;
  entry.value = value;
  target->lines.insert(target->lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
  return true;
}

// ---- Files -----------------------------------------------------------------

}  // namespace

struct IniProfile::Impl {
  std::string path;
  std::string keptAside;
  Profile profile;

  // Reads the file as it stands now. False only when it exists but could not
  // be read, or is damaged and could not be (or may not be) moved aside:
  // then it must not be overwritten. forWriting: the file is about to be
  // replaced, so a symbolic link at its name is refused, not read through.
  bool ReadCurrent(Profile* out, bool moveDamaged, bool forWriting = false) {
    std::string bytes;
    const ReadResult read = ReadWholeFile(path, &bytes, kMaxFileBytes, !forWriting);
    if (read == ReadResult::Failed) return false;
    if (read == ReadResult::Missing) {
      out->clear();
      return true;
    }
    if (Parse(bytes, out)) return true;
    if (!moveDamaged) return false;
    const std::string aside = MoveAside(path);
    if (aside.empty()) return false;
    keptAside = aside;
    out->clear();
    return true;
  }

  // Lock, read again, change, write: another program's writes since our
  // last read are kept.
  bool Write(const std::string& section, const std::string& key, const std::string& value) {
    if (!IsStorableSection(section) || !IsStorableKey(key) || HasControl(value)) return false;
    if (path.empty()) return false;  // the config folder was refused
    FileLock lock(path);
    if (!lock.Held()) return false;
    Profile current;
    if (!ReadCurrent(&current, true, true)) return false;
    Profile changed = current;
    if (SetEntry(&changed, section, key, value)) {
      const std::string text = Serialize(changed);
      // A file bigger than Load() takes would be moved aside as damaged at
      // the next start, and everything in it lost with it.
      if (text.size() > kMaxFileBytes || !ReplaceFile(path, text)) {
        profile = std::move(current);
        return false;
      }
    }
    profile = std::move(changed);
    return true;
  }
};

IniProfile::IniProfile(std::string filePath) : impl_(std::make_unique<Impl>()) { impl_->path = std::move(filePath); }

IniProfile::~IniProfile() = default;

void IniProfile::Load() {
  impl_->keptAside.clear();
  Profile fresh;
  // A plain read first, so that loading a missing file creates nothing.
  if (impl_->ReadCurrent(&fresh, false)) {
    impl_->profile = std::move(fresh);
    return;
  }
  // Unreadable or damaged: decide under the lock, so that a file another
  // program has just replaced whole is not moved aside by mistake.
  FileLock lock(impl_->path);
  if (lock.Held() && impl_->ReadCurrent(&fresh, true)) {
    impl_->profile = std::move(fresh);
    return;
  }
  impl_->profile.clear();
}

void IniProfile::LoadReadOnly() {
  impl_->keptAside.clear();
  Profile fresh;
  impl_->profile = impl_->ReadCurrent(&fresh, false) ? std::move(fresh) : Profile();
}

const std::string& IniProfile::FilePath() const { return impl_->path; }

const std::string& IniProfile::KeptAsidePath() const { return impl_->keptAside; }

bool IniProfile::HasKey(const std::string& section, const std::string& key) const {
  return FindEntry(impl_->profile, section, key) != nullptr;
}

int IniProfile::GetInt(const std::string& section, const std::string& key) const {
  const Line* entry = FindEntry(impl_->profile, section, key);
  if (!entry) return 0;
  const std::string& text = entry->value;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (!digits) return 0;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

std::string IniProfile::GetString(const std::string& section, const std::string& key) const {
  const Line* entry = FindEntry(impl_->profile, section, key);
  return entry ? entry->value : std::string();
}

bool IniProfile::WriteInt(const std::string& section, const std::string& key, int value) {
  return impl_->Write(section, key, std::to_string(value));
}

bool IniProfile::WriteString(const std::string& section, const std::string& key, const std::string& text) {
  return impl_->Write(section, key, text);
}

std::string ApplicationProfilePath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/CorvaneTools.ini";
}

}  // namespace corvane
