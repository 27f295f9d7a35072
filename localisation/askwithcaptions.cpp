/*
 * Builds a MessageRequest from a list of DialogButton values and optional captions, shows it
 * through MessageBoxes::ask, and maps the returned index back to the button at that position.
 */
#include "localisation/askwithcaptions.h"

namespace fl {
namespace {

QString standardCaption(DialogButton b)
{
    switch (b) {
    case DialogButton::Yes:
        return QStringLiteral("Yes");
    case DialogButton::No:
        return QStringLiteral("No");
    case DialogButton::Ok:
        return QStringLiteral("OK");
    case DialogButton::Cancel:
        return QStringLiteral("Cancel");
    }
    // An empty caption for any value outside the four enumerators.
    return {};
}

} // namespace

DialogAnswer askWithCaptions(QWidget *parent, const QString &message, MsgIcon type,
                             const QList<DialogButton> &buttons, const QStringList &captions,
                             const QString &title)
{
    MessageRequest request;
    request.icon = type;
    request.title = title;
    request.text = message;
    for (int k = 0; k < buttons.size(); ++k)
        request.buttons.append(k < captions.size() ? captions.at(k)
                                                   : standardCaption(buttons.at(k)));
    request.defaultButton = 0;
    // The list sets the preference: {Yes, No, Cancel} gives escape 2, {Yes, No} gives 1; with none
    // of the three, escapeButton keeps the request's own default.
    for (DialogButton escape : {DialogButton::Cancel, DialogButton::No, DialogButton::Ok}) {
        const int at = int(buttons.indexOf(escape));
        if (at >= 0) {
            request.escapeButton = at;
            break;
        }
    }
    const int index = MessageBoxes::ask(parent, request);
    // An index outside the buttons gives chosen false and button Cancel.
    if (index < 0 || index >= buttons.size())
        return {};
    return {true, buttons.at(index)};
}

} // namespace fl
