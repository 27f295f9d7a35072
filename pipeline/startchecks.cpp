#include "pipeline/startchecks.h"

#include "platform/fileutil.h"

#include <QDir>

namespace fl {

std::optional<StartProblem> checkDestination(const RunOptions &options)
{
    if (options.sameFolder)
        return std::nullopt;
    const QString destination = options.destination;
    // An empty text would name the working folder; it names no folder.
    const bool named = !destination.trimmed().isEmpty();
    if (named && !QDir(destination).exists())
        QDir().mkpath(destination); // a failure shows in the next check
    if (!named || !QDir(destination).exists())
        return StartProblem::DestinationMissing;
    if (!isDirectoryWritable(destination))
        return StartProblem::DestinationNotWritable;
    return std::nullopt;
}

} // namespace fl
