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

    // "System Error.  Code: 13.\nPermission denied", or "A call to an OS
    // function failed" when the system gave no number.
    QString text() const;
};

} // namespace fl
