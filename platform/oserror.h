#pragma once

#include <QString>

namespace fl {

// An operating-system failure as the user is told of it: the error's number
// and the system's text for it.
struct OsError
{
    int code = 0;
    QString message;

    // From errno (or GetLastError on Windows) as it stands now.
    static OsError last();
    static OsError fromCode(int code);

    // "System Error.  Code: 13.\nPermission denied"; without a number, the
    // system's words alone (a library such as GIO may give only those), or
    // "A call to an OS function failed" when there are none either.
    QString text() const;
};

} // namespace fl
