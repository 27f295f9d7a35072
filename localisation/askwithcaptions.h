#pragma once

#include "platform/messageboxes.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace fl {

enum class DialogButton
{
    Yes,
    No,
    Ok,
    Cancel
};

// A modal confirmation whose title and button captions are given texts, so
// that they can be translated. The k-th button gets the k-th caption while
// captions remain; the others keep their standard English captions. The first
// button is the default one; Escape chooses Cancel, else No, else OK when the
// box offers it. `chosen` is false when the box was closed without a choice.
struct DialogAnswer
{
    bool chosen = false;
    DialogButton button = DialogButton::Cancel;
};

DialogAnswer askWithCaptions(QWidget *parent, const QString &message, MsgIcon type,
                             const QList<DialogButton> &buttons, const QStringList &captions,
                             const QString &title);

} // namespace fl
