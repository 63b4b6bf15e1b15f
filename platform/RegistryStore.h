#pragma once
// A registry hive kept in one text file, shaped like a registry export so a
// person can read and edit it. Keys are paths separated by backslashes and,
// as in the registry, compared without regard to letter case. Every change is
// written through at once: the file is locked, read again, changed and
// replaced atomically (temporary file + rename), so two running programs that
// each add a key keep both keys.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

enum class RegType : uint32_t {
  String = 1,       // REG_SZ
  Dword = 4,        // REG_DWORD, 4 bytes little-endian
  MultiString = 7,  // REG_MULTI_SZ: texts each ended by a NUL, then one more NUL
};

enum class RegResult {
  Success,
  NotFound,     // key or value does not exist
  NoMoreItems,  // enumeration past the last subkey
  MoreData,     // the caller's buffer is too small; nothing was copied
  IoError,      // the file could not be written
};

class RegistryStore {
 public:
  // filePath: the hive's file. Nothing is read until Load().
  explicit RegistryStore(std::string filePath);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Reads the file. A missing file is an empty hive. A damaged file, or one
  // too big to be ours (over 4 MiB), is moved aside (see KeptAsidePath) and
  // the hive starts empty; it is never deleted.
  void Load();
  // The same for a look that changes nothing: a damaged file stays where it
  // is, and the hive reads empty.
  void LoadReadOnly();

  const std::string& FilePath() const;
  // Where a damaged file was moved by the last Load(), or empty.
  const std::string& KeptAsidePath() const;

  bool KeyExists(const std::string& keyPath) const;
  // The changes below give IoError, and change nothing, when the file cannot
  // be written, when a name holds a control character or a path nests
  // deeper than 512 keys, or when the file would grow past 4 MiB.
  // LastWriteError() then tells why.

  // The system's error number (errno) of the last change that failed, to
  // tell the user in its own words (e.g. EROFS, ENOSPC; EFBIG for a file
  // that would grow past the limit, EINVAL for a name that cannot be
  // stored, EACCES for a refused config folder); 0 after a change that
  // succeeded or had nothing to change.
  int LastWriteError() const;

  // Creates the key and any missing parents, then saves. Success if it exists already.
  RegResult CreateKey(const std::string& keyPath);

  // Copies the name of the index-th subkey (in sorted order) into name with
  // its NUL. A name that does not fit nameSize bytes gives MoreData and
  // leaves the buffer untouched, never a partial or overrun copy.
  RegResult EnumSubkey(const std::string& keyPath, uint32_t index, char* name, size_t nameSize) const;
  // What a loop over EnumSubkey with a buffer of nameSize bytes collects, in
  // the same order, in one pass (EnumSubkey walks to its index from the
  // start each time): every subkey name that fits nameSize bytes with its
  // NUL. Names that do not fit are left out. NotFound, with names empty,
  // when the key does not exist.
  RegResult EnumSubkeys(const std::string& keyPath, size_t nameSize, std::vector<std::string>* names) const;
  std::vector<std::string> Subkeys(const std::string& keyPath) const;

  // Reads a value. On success type and data hold it.
  RegResult QueryValue(const std::string& keyPath, const std::string& valueName, RegType* type,
                       std::vector<uint8_t>* data) const;
  // Sets a value, creating the key if needed, then saves.
  RegResult SetValue(const std::string& keyPath, const std::string& valueName, RegType type,
                     const std::vector<uint8_t>& data);

  // Several values in one locked read-change-write: all of them or none.
  struct Write {
    std::string keyPath;
    std::string valueName;
    RegType type;
    std::vector<uint8_t> data;
  };
  RegResult SetValues(const std::vector<Write>& writes);

  // Convenience forms.
  RegResult SetString(const std::string& keyPath, const std::string& valueName, const std::string& text);
  RegResult SetDword(const std::string& keyPath, const std::string& valueName, uint32_t value);

  // The bytes a string value is stored as: the text and its closing NUL.
  static std::vector<uint8_t> StringData(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// $XDG_CONFIG_HOME/corvanetools, or ~/.config/corvanetools; created on demand
// with mode 0700. A folder that others can change (a planted file there
// could be read as our settings) is tightened to 0700 when it is ours; when
// it belongs to someone else it is refused: the result is empty and
// *refusal (when given) gets the text to show the user.
std::string ConfigFolder(std::string* refusal = nullptr);
// The file of HKEY_LOCAL_MACHINE in the config folder; empty when the folder
// is refused. A store on an empty path reads nothing and refuses every write.
std::string MachineHivePath();

}  // namespace corvane
