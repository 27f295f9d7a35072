#pragma once

#include "pipeline/runoptions.h"
#include "pipeline/runreport.h"

#include <optional>

namespace fl {

// Start's own check of the destination folder, whatever the action: a folder
// that does not exist is made (with the folders above it); one that still
// does not exist, or in which no file can be made, stops the run before it
// begins.
std::optional<StartProblem> checkDestination(const RunOptions &options);

} // namespace fl
