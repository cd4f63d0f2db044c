// The result document in both forms.
#include "scan/result_document.h"

#include <utility>

#include "platform/text_file.h"

namespace quilmo::scan {

namespace {

// The seven values in the order both forms give them, with their keys in the result file.
constexpr std::pair<const char*, std::string ScanResult::*> kFields[] = {
    {"barcode", &ScanResult::barcode},
    {"scanners", &ScanResult::scanners},
    {"filename", &ScanResult::filename},
    {"status", &ScanResult::status},
    {"barcodestatus", &ScanResult::barcodestatus},
    {"usedscanner", &ScanResult::usedscanner},
    {"base64", &ScanResult::base64},
};

}  // namespace

std::vector<std::string> ResultFileLines(const ScanResult& r, int returnvalue) {
  std::vector<std::string> lines{"{"};
  for (const auto& [key, value] : kFields) {
    lines.push_back("\"" + std::string(key) + "\":\"" + r.*value + "\",");
  }
  lines.push_back("\"returnvalue\":\"" + std::to_string(returnvalue) + "\"");
  lines.push_back("}");
  return lines;
}

void WriteResultFile(const std::filesystem::path& file, const ScanResult& r, int returnvalue) {
  platform::WriteTextFile(file, ResultFileLines(r, returnvalue));
}

std::vector<std::string> StdoutLines(const ScanResult& r) {
  std::vector<std::string> lines;
  for (const auto& field : kFields) lines.push_back(r.*field.second);
  return lines;
}

}  // namespace quilmo::scan
