#pragma once

#include "pipeline/runoptions.h"

#include <QString>

namespace fl {

class IniSettings;

// The run options as settings.ini keeps them ([Settings] Action, Destination,
// OriginalFiles, UpscaleOn, Scale, VideoCodec, Quality, Precision,
// Deinterlace): what the window starts with, and what the batch mode uses
// where its command line says nothing. A stored destination that is no folder (any more) counts as
// none; a value the program does not know counts as the default.
RunOptions readStoredOptions(const IniSettings &settings);

// How settings.ini names each choice of "Upscale on".
QString upscaleOnSettingValue(UpscaleOn where);
// "Automatic", "Exact" or "Faster": the value of Precision= in settings.ini.
QString precisionSettingValue(UpscalePrecision precision);
// "Automatic" or "Off": the value of Deinterlace= in settings.ini.
QString deinterlaceSettingValue(Deinterlace deinterlace);

} // namespace fl
