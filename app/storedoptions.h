#pragma once

#include "pipeline/runoptions.h"

#include <QString>

namespace fl {

class IniSettings;

// The run options as settings.ini keeps them ([Settings] Action, Destination,
// OriginalFiles, UpscaleOn): what the window starts with, and what the batch
// mode uses where its command line says nothing.
struct StoredOptions : RunOptions
{
    ResultAction resultAction = ResultAction::CreateCopies;
    QString destination; // empty: beside the original
    bool recycle = true;
    UpscaleOn where = UpscaleOn::Automatic;

    // A stored destination that is no folder (any more) counts as none.
    static StoredOptions read(const IniSettings &settings);

    ResultAction action() const override { return resultAction; }
    bool destinationIsSameFolder() const override { return destination.isEmpty(); }
    QString destinationFolder() const override { return destination; }
    bool sendToRecycleBin() const override { return recycle; }
    UpscaleOn upscaleOn() const override { return where; }
};

// How settings.ini names each choice of "Upscale on".
QString upscaleOnSettingValue(UpscaleOn where);

} // namespace fl
