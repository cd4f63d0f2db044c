// INI files with the Windows profile-file rules (schedule.conf, db.ini): sections in
// brackets, key=value lines, names without regard to case, enclosing quotes removed on
// reading, values read up to 2047 characters. A write changes one line (or appends one)
// and keeps every other byte of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quilmo {

// The longest value a read returns, in UTF-16 code units (the rest is cut).
inline constexpr size_t kMaxProfileValue = 2047;

// A parsed INI text with the rules of the Windows profile functions. Lines beginning with
// ";" are comments; text before the first section header belongs to no section; a header's
// name reaches to the line's last "]" ("[]" names no section, and "[name" without "]" is an
// ordinary line); a line without "=" is a key with an empty value; blanks around names and
// values are dropped and a value enclosed in one pair of double or single quotes is
// returned without them. Without byte-order mark, a text that is valid UTF-8 and not ASCII
// alone is UTF-8, and written back so; other text is in the system code page.
class ProfileText {
 public:
  ProfileText() = default;
  explicit ProfileText(std::string bytes);

  // The value of `key` in the first section named `section`, or nullopt.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  // All section names in file order.
  std::vector<std::string> SectionNames() const;
  // Sets `key` to `value`: an existing key's line keeps its key as spelt and gets the new
  // value, a new key is appended to its section, a new section to the end of the text.
  // Other lines keep their bytes; new text takes the file's code page and line end.
  void Write(std::string_view section, std::string_view key, std::string_view value);
  // The text as bytes, in the encoding it was read in.
  std::string Bytes() const;

 private:
  struct Line {
    std::string text;    // without line end, UTF-8 or the file's 8-bit bytes
    std::string ending;  // "\r\n", "\n", "\r" or "" (last line)
  };
  struct Entry {
    std::string folded_key;
    size_t line;
  };
  struct Section {
    std::string name;
    std::string folded_name;
    size_t header_line;
    std::vector<Entry> entries;
  };

  void Parse();
  const Section* FindSection(std::string_view section) const;

  // kBytes: the system code page; kUtf8: UTF-8 without byte-order mark.
  enum class Encoding { kBytes, kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };
  Encoding encoding_ = Encoding::kBytes;
  std::string newline_ = "\r\n";  // line end of lines this object adds
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> first_section_;  // folded name -> index
};

// One INI file. Reads come from the file as it was when first read (or last written
// through this object); every write reads the file afresh, changes one key and replaces the
// file durably and whole (temporary file, flush, rename), so a crash leaves the old or the
// new file, never a part. A missing file reads as empty and is created by a write.
class TIniFile {
 public:
  explicit TIniFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& FileName() const { return file_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value);
  // A decimal integer with optional sign, or hexadecimal with "0x" (longer than two
  // characters) or "$"; anything else, or a value outside 32 bits, gives `default_value`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t default_value);
  std::vector<std::string> ReadSections();

  // Throws std::runtime_error("In <file> kann nicht geschrieben werden") on failure; the
  // file is then unchanged.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  const ProfileText& Text();

  std::filesystem::path file_;
  std::optional<ProfileText> text_;
};

// The integer reading rule of TIniFile::ReadInteger; nullopt when `text` is no integer.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

}  // namespace quilmo
