/*
 * Turns an operating-system error number into an OsError that holds the number and the system's
 * text for it, and formats both for the user.
 */
#include "platform/oserror.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fl {

OsError OsError::last()
{
#ifdef Q_OS_WIN
    return fromCode(int(GetLastError()));
#else
    return fromCode(errno);
#endif
}

OsError OsError::fromCode(int code)
{
    OsError e;
    e.code = code;
    // Code 0 means no error, so the message stays empty.
    if (code != 0) {
#ifdef Q_OS_WIN
        wchar_t *buf = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
        // trimmed drops surrounding whitespace, such as a trailing line break.
        e.message = QString::fromWCharArray(buf).trimmed();
        LocalFree(buf);
#else
        e.message = QString::fromLocal8Bit(std::strerror(code));
#endif
    }
    return e;
}

QString OsError::text() const
{
    // Code 0 with a message set covers errors that come as text only.
    if (code == 0)
        return message.isEmpty() ? QStringLiteral("A call to an OS function failed") : message;
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(message);
}

} // namespace fl
