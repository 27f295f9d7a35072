#pragma once

#include <QString>

namespace fl {

// Moves a file to the desktop's trash without a question or progress window.
// False at once when nothing is there; `errorCode` then holds the system's
// error number (0 when it gave none).
bool moveFileToTrash(const QString &path, int *errorCode = nullptr);

} // namespace fl
