// Text encodings that files and network lines use: UTF-8 inside the programs,
// UTF-16 and Windows-1252 on the way in, and the case and trim rules of names.
#pragma once

#include <string>
#include <string_view>

namespace quilmo {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes to UTF-8; the five unassigned bytes map to U+FFFD.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; a character the code page lacks becomes "?".
std::string Utf8ToCp1252(std::string_view utf8);

// UTF-16 code units (little or big endian bytes) to UTF-8; unpaired surrogates and an
// odd trailing byte become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian);

// UTF-8 to UTF-16 code units; ill-formed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Repairs ill-formed UTF-8 by replacing each bad sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// An 8-bit code page of text files without byte-order mark: how their bytes read as UTF-8,
// and how UTF-8 is written into such a file so that it matches the file's other lines.
struct CodePage {
  std::string (*to_utf8)(std::string_view bytes);
  std::string (*from_utf8_like)(std::string_view utf8, std::string_view file_bytes);
};

// Text that is UTF-8 where it is valid UTF-8 and Windows-1252 elsewhere; new text is
// written in UTF-8 into a file that is valid UTF-8, else in Windows-1252.
const CodePage& Utf8OrCp1252();

// Decodes the bytes of a text file: a UTF-8 or UTF-16 byte-order mark selects that
// encoding (and is dropped); without one, valid UTF-8 is UTF-8 and anything else is in
// `code_page`.
std::string DecodeTextBytes(std::string_view bytes, const CodePage& code_page);

// Removes every character of code 32 or less at both ends.
std::string_view TrimControl(std::string_view text);

// Lower-cases letters of the Latin, Greek and Cyrillic blocks without changing the
// byte length, so that names compare without regard to case.
std::string FoldCase(std::string_view utf8);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace quilmo
