#pragma once

#include <QString>

namespace fl {

// True when the whole text looks like an e-mail address (ASCII letters,
// digits and a few marks, an '@', and a dotted domain).
bool isValidEmail(const QString &text);

} // namespace fl
