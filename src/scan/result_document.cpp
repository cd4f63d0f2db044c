// The result document in both forms.
#include "scan/result_document.h"

#include "platform/text_file.h"

namespace quilmo::scan {

std::vector<std::string> ResultFileLines(const ScanResult& r, int returnvalue) {
  auto line = [](const char* key, const std::string& value) {
    return "\"" + std::string(key) + "\":\"" + value + "\",";
  };
  return {"{",
          line("barcode", r.barcode),
          line("scanners", r.scanners),
          line("filename", r.filename),
          line("status", r.status),
          line("barcodestatus", r.barcodestatus),
          line("usedscanner", r.usedscanner),
          line("base64", r.base64),
          "\"returnvalue\":\"" + std::to_string(returnvalue) + "\"",
          "}"};
}

void WriteResultFile(const std::filesystem::path& file, const ScanResult& r, int returnvalue) {
  WriteTextFile(file, ResultFileLines(r, returnvalue));
}

std::vector<std::string> StdoutLines(const ScanResult& r) {
  return {r.barcode, r.scanners, r.filename, r.status, r.barcodestatus, r.usedscanner, r.base64};
}

}  // namespace quilmo::scan
