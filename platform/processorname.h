#pragma once

#include <QString>

namespace fl {

// The processor's name as the system knows it ("AMD EPYC 9R14"); empty when
// the system does not say.
QString processorName();

} // namespace fl
