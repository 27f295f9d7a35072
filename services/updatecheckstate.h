#pragma once

#include <QString>

namespace fl {

// What the update check shares with the main window. The check writes
// everything else first and sets checkDone last; the main window reads the
// rest only after it has seen checkDone.
struct UpdateCheckState
{
    bool checkStarted = false; // GUI thread only
    bool checkDone = false;
    bool popupDue = false;
    int showUpdate = 1; // the stored "ShowUpdate" choice: 0 keeps quiet
    QString latestVersion;
    // As the service named it over HTTPS (the popup decides whether to open
    // it); empty after an answer that came over plain HTTP.
    QString downloadUrl;
    QString checkLog; // failures, for a developer's eyes only
    bool checkFailed = false;
};

// The program's one instance.
UpdateCheckState &updateCheckState();

} // namespace fl
