// Program parts as shared objects, loaded with dlopen.
#include "platform/module.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/fs.h"

namespace quilmo::platform {

std::string ModuleFileName(const std::string& name) { return "lib" + name + ".so"; }

void* LoadModuleFunction(const std::filesystem::path& file, const char* function) {
  // Never unloaded: the part may leave handlers behind that run when the program ends.
  if (!FileExists(file)) throw std::runtime_error(file.string() + " fehlt");
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    throw std::runtime_error(file.string() + " kann nicht geladen werden: " + ::dlerror());
  }
  void* address = ::dlsym(module, function);
  if (address == nullptr) {
    throw std::runtime_error(file.string() + " hat keine Funktion " + function);
  }
  return address;
}

}  // namespace quilmo::platform
