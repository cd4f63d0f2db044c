// Program parts as DLLs, loaded with LoadLibraryW.
#include "platform/module.h"

#include <stdexcept>

#include "platform/fs.h"
#include "platform/win32/wide.h"

namespace quilmo::platform {

std::string ModuleFileName(const std::string& name) { return name + ".dll"; }

void* LoadModuleFunction(const std::filesystem::path& file, const char* function) {
  // Never freed: the part may leave handlers behind that run when the program ends.
  if (!FileExists(file)) throw std::runtime_error(PathToUtf8(file) + " fehlt");
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    throw std::runtime_error(PathToUtf8(file) +
                             " kann nicht geladen werden: " + win32::ErrorText(::GetLastError()));
  }
  auto address = reinterpret_cast<void*>(::GetProcAddress(module, function));
  if (address == nullptr) {
    throw std::runtime_error(PathToUtf8(file) + " hat keine Funktion " + function);
  }
  return address;
}

}  // namespace quilmo::platform
