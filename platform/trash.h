#pragma once

#include <QString>

namespace fl {

// Moves a file to the desktop's trash without a question or progress window:
// on Linux through GIO, which makes the user's trash when it does not exist
// yet, uses a mount's own trash folder for files on other drives and copes
// with names near the length limit; on Windows through the Recycle Bin.
// False when the trash could not take the file, which then stays where it
// was: `errorCode` holds the system's error number (0 when it gave none) and
// `reason` the system's own words for what went wrong.
bool moveFileToTrash(const QString &path, int *errorCode = nullptr, QString *reason = nullptr);

// Moves the file under `path`, a hidden name in the folder of `shownAs`, to
// the trash as if it were the file `shownAs`: the trash lists it under that
// name and puts it back there when the user restores it. So a file can be
// taken away from its name and checked first, and only the file that was
// checked goes to the trash. False, with the file back under `path`, when
// the trash cannot take it (or cannot give it that name).
bool moveFileToTrashAs(const QString &path, const QString &shownAs, int *errorCode = nullptr,
                       QString *reason = nullptr);

// Whether the trash can take `path`, asked before hours of work depend on it.
enum class TrashAvailability
{
    Available,
    NoTrashOnVolume, // a volume without a trash (tmpfs, a system mount, a read-only one)
    NameTooLong,     // the trash's own record of the name would pass the name limit
};
TrashAvailability trashAvailability(const QString &path);

} // namespace fl
