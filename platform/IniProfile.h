#pragma once
// The application profile: an INI file of sections and keys. Integers are
// kept as decimal text; a missing integer reads 0 and a missing text reads
// empty. Every write goes through at once: the file is locked, read again,
// changed and replaced atomically (temporary file, fsync, rename), with mode
// 0600 because the profile can hold a password in plain text.
//
// Section and key names are compared without regard to letter case, so a
// profile edited by hand with other capitals still finds its values. Texts are single bytes (Latin-1); the file is
// UTF-8 so that an editor shows them as they are.

#include <memory>
#include <string>

namespace corvane {

class IniProfile {
 public:
  // filePath: the profile's file. Nothing is read until Load().
  explicit IniProfile(std::string filePath);
  ~IniProfile();
  IniProfile(const IniProfile&) = delete;
  IniProfile& operator=(const IniProfile&) = delete;

  // Reads the file. A missing file is an empty profile. A damaged file is
  // moved aside (see KeptAsidePath) and the profile starts empty; it is
  // never deleted.
  void Load();
  // The same for a look that changes nothing: a damaged file stays where it
  // is, and the profile reads empty.
  void LoadReadOnly();

  const std::string& FilePath() const;
  // Where a damaged file was moved by the last Load() or write, or empty.
  const std::string& KeptAsidePath() const;

  bool HasKey(const std::string& section, const std::string& key) const;

  // The leading decimal number of the value (optional sign, then digits);
  // 0 when the key is missing, holds no number, or the number does not fit.
  int GetInt(const std::string& section, const std::string& key) const;
  // The value, or empty when the key is missing.
  std::string GetString(const std::string& section, const std::string& key) const;

  // False when the file could not be written, or when a name or text holds
  // a line break or other control character that one line cannot keep.
  bool WriteInt(const std::string& section, const std::string& key, int value);
  bool WriteString(const std::string& section, const std::string& key, const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// CorvaneTools.ini in the config folder; empty when the folder is refused
// (see ConfigFolder), which gives a profile that reads nothing and refuses
// every write.
std::string ApplicationProfilePath();

}  // namespace corvane
