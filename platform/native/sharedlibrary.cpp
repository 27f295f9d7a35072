/*
 * Loads shared libraries with LoadLibrary and GetProcAddress on Windows or dlopen and dlsym
 * elsewhere, passing handles as plain void pointers.
 */
#include "platform/native/sharedlibrary.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fl {

void *openSharedLibrary(const std::string &name)
{
#ifdef _WIN32
    return reinterpret_cast<void *>(LoadLibraryA(name.c_str()));
#else
    // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than
    // later.
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void *sharedLibrarySymbol(void *library, const char *name)
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

const char *vulkanLoaderFileName()
{
#ifdef _WIN32
    return "vulkan-1.dll";
#elif defined(__APPLE__)
    return "libvulkan.1.dylib";
#else
    return "libvulkan.so.1";
#endif
}

} // namespace fl
