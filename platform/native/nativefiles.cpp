/*
 * Wraps the few file and process calls that differ between Windows and POSIX, choosing each at
 * compile time.
 */
#include "platform/native/nativefiles.h"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fl {

int currentProcessId()
{
#ifdef _WIN32
    return _getpid();
#else
    return int(getpid());
#endif
}

std::FILE *openFileForWriting(const std::filesystem::path &path)
{
#ifdef _WIN32
    // The wide-character call takes the path's native wchar_t form, so names outside the code page
    // still open.
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

int syncFileToDisk([[maybe_unused]] std::FILE *file)
{
#ifdef _WIN32
    return 0; // not asked for on Windows
#else
    return fsync(fileno(file)) == 0 ? 0 : errno;
#endif
}

std::filesystem::path runningProgramFolder()
{
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A length equal to the buffer size means the name was cut at MAX_PATH, so the empty path is
    // returned instead.
    if (length > 0 && length < path.size()) {
        path.resize(length);
        return std::filesystem::path(path).parent_path();
    }
#elif defined(__linux__)
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path();
#endif
    return {};
}

} // namespace fl
