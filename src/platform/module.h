// Program parts in libraries of their own, loaded when they are needed.
#pragma once

#include <filesystem>
#include <string>

namespace quilmo::platform {

// The file name of the program part `name` on this system ("libName.so", "Name.dll").
std::string ModuleFileName(const std::string& name);

// Loads the library `file` for the rest of the program's life and returns the address of
// its function `function`. Throws std::runtime_error with the system's reason when the
// library cannot be loaded or has no such function.
void* LoadModuleFunction(const std::filesystem::path& file, const char* function);

}  // namespace quilmo::platform
