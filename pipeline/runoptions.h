#pragma once

#include <QString>

namespace fl {

// The options of a run, read from the window's controls at the moment they
// are needed, so a change made during a run applies from then on.
class RunOptions
{
public:
    virtual ~RunOptions() = default;
    virtual QString
    actionText() const = 0; // translated "Resize Original" or "Resize and Create Copies"
    virtual QString destinationText() const = 0; // translated "Same Folder as Original" or a folder
    virtual bool sendToRecycleBin() const = 0;   // else delete permanently
};

} // namespace fl
