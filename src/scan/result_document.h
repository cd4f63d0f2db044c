// Scanvo's result: the ten-line result file or seven lines on standard output.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quilmo::scan {

// A field added here is given a key and a place in both forms in result_document.cpp.
struct ScanResult {
  std::string barcode;
  std::string scanners;
  std::string filename;
  std::string status;
  std::string barcodestatus;
  std::string usedscanner;
  std::string base64;
};

// The result file's ten lines: "{", the seven "key":"value", lines (values inserted raw),
// "returnvalue":"<n>" and "}".
std::vector<std::string> ResultFileLines(const ScanResult& r, int returnvalue);

// Writes the result file anew (system code page, CR LF after every line). Throws on failure.
void WriteResultFile(const std::filesystem::path& file, const ScanResult& r, int returnvalue);

// The seven values as lines for standard output, each with CR LF.
std::vector<std::string> StdoutLines(const ScanResult& r);

}  // namespace quilmo::scan
