#pragma once

#include <string>

namespace fl {

// A shared library loaded at run time (dlopen, LoadLibrary); null when it
// cannot be loaded. It stays loaded for the rest of the program.
void *openSharedLibrary(const std::string &name);
// A function or variable of a library openSharedLibrary gave; null if absent.
void *sharedLibrarySymbol(void *library, const char *name);

// The file name of the Vulkan loader on this system.
const char *vulkanLoaderFileName();

} // namespace fl
