// INI text with the Windows profile-file rules (schedule.conf, db.ini): sections in
// brackets, key=value lines, names without regard to case, enclosing quotes removed on
// reading, values read up to 2047 characters. A write changes one line (or appends one)
// and keeps every other byte of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text_codec.h"

namespace quilmo {

// The longest value a read returns, in UTF-16 code units (the rest is cut).
inline constexpr size_t kMaxProfileValue = 2047;

// A parsed INI text with the rules of the Windows profile functions. Lines beginning with
// ";" are comments; text before the first section header belongs to no section; a header's
// name reaches to the line's last "]" ("[]" names no section, and "[name" without "]" is an
// ordinary line); a line without "=" is a key with an empty value; blanks around names and
// values are dropped and a value enclosed in one pair of double or single quotes is
// returned without them. Without byte-order mark, a text that is valid UTF-8 and not ASCII
// alone is UTF-8, and written back so; other text is in the code page it is given.
class ProfileText {
 public:
  // Parses `bytes`; text without byte-order mark that is not UTF-8 is in `code_page`.
  ProfileText(std::string bytes, const CodePage& code_page);

  // The value of `key` in the first section named `section`, or nullopt.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  // All section names in file order.
  std::vector<std::string> SectionNames() const;
  // Sets `key` to `value`: an existing key's line keeps its key as spelt and gets the new
  // value, a new key is appended to its section, a new section to the end of the text.
  // Other lines keep their bytes; new text takes the file's code page and line end.
  void Write(std::string_view section, std::string_view key, std::string_view value);
  // Several writes at once, with the result of writing them one after the other, in one
  // pass over the text (a tick's lastexec of 100,000 tasks rewrites the text once, not once
  // per task).
  struct Change {
    std::string section;
    std::string key;
    std::string value;
  };
  void WriteMany(const std::vector<Change>& changes);
  // The text as bytes, in the encoding it was read in.
  std::string Bytes() const;

 private:
  // A line of text_: where it begins, its length without the line end, and the line end's
  // length ("\r\n", "\n", "\r", or none on the last line).
  struct Line {
    size_t begin;
    size_t length;
    size_t ending;
  };
  // A key line: where it is, and a hash of its folded key to find it by.
  struct Entry {
    uint32_t line;
    uint32_t key_hash;
  };
  struct Section {
    std::string name;
    std::string folded_name;
    size_t header_line;
    size_t first_entry;  // its keys: entries_[first_entry, first_entry + entry_count)
    size_t entry_count;
  };

  std::string_view LineText(size_t line) const {
    return std::string_view(text_).substr(lines_[line].begin, lines_[line].length);
  }
  // Splits text_ into lines_.
  void Split();
  // Indexes the sections and keys of lines_.
  void Parse();
  // Inserts `bytes` into text_ at `pos`, then splits and indexes the text again.
  void InsertAndParse(size_t pos, const std::string& bytes);
  const Section* FindSection(std::string_view section) const;
  // The key line of `folded_key` in `s`, or nullptr.
  const Entry* FindKey(const Section& s, std::string_view folded_key) const;
  // The text of line `line` in UTF-8: a view of the text itself, or of `storage` with the
  // line decoded into it.
  std::string_view DecodedLine(size_t line, std::string& storage) const;
  // The folded key of a key line's UTF-8 text.
  static std::string KeyOf(std::string_view decoded_line);

  // kBytes: the system code page; kUtf8: UTF-8 without byte-order mark.
  enum class Encoding { kBytes, kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };
  const CodePage* code_page_;
  Encoding encoding_ = Encoding::kBytes;
  std::string newline_ = "\r\n";  // line end of lines this object adds
  // The text without byte-order mark (UTF-8 or the file's 8-bit bytes), which a write changes
  // where it changes a value: the lines refer to it and are not copied.
  std::string text_;
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  std::vector<Entry> entries_;  // the keys of every section, section by section
  std::unordered_map<std::string, size_t> first_section_;  // folded name -> index
};

}  // namespace quilmo
