#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

namespace fl {

enum class MsgIcon
{
    None,
    Information,
    Warning,
    Error,
    Question
};

struct MessageRequest
{
    MsgIcon icon = MsgIcon::None;
    QString title;
    QString text;
    QStringList buttons;   // captions, left to right; empty: a single "OK"
    int defaultButton = 0; // index into buttons
    int escapeButton = -1; // index chosen by Escape / the close box, -1: none
};

// Every modal box of the program goes through here, so tests can answer and
// record them instead of waiting on a real modal loop.
class MessageBoxes
{
public:
    // Returns the index of the pressed button, or -1 when the box was closed
    // without choosing one.
    using Hook = std::function<int(const MessageRequest &)>;

    static int ask(QWidget *parent, const MessageRequest &request);

    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void error(QWidget *parent, const QString &title, const QString &text);
    static void information(QWidget *parent, const QString &title, const QString &text);

    // Shows the box without waiting for it: the caller goes on at once, and
    // the box deletes itself when closed. Returns the box, so text can be
    // added while it is open; null when a test hook took the request.
    static QMessageBox *show(QWidget *parent, const MessageRequest &request);
    // A question that does not hold the caller: the box is shown without
    // waiting, and `answered` gets the pressed button's index (-1: closed
    // without one) from the event loop, once.
    static void askLater(QWidget *parent, const MessageRequest &request,
                         std::function<void(int)> answered);

    // Tests: every box goes to the hook instead of the screen. Pass an empty
    // function to restore real boxes.
    static void setHook(Hook hook);

    // Gives the caption of the single button of a box that names none.
    using Translator = std::function<QString(const QString &)>;
    static void setTranslator(Translator translator);
};

// The default system sound. Tests read how often it sounded.
void beep();
int beepCount();

} // namespace fl
