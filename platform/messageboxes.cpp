/*
 * Every message box goes through one place. ask runs a modal loop, while show and askLater open
 * non-modal boxes that delete themselves on close; each checks the test hook first, and a set hook
 * takes the request instead of the screen. fill builds the box from a MessageRequest and returns
 * its buttons in caption order, so a clicked button maps back to its index. beep counts its calls
 * for tests.
 */
#include "platform/messageboxes.h"

#include "platform/testhook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace fl {
namespace {

using BoxHook = TestHook<MessageBoxes, int(const MessageRequest &)>;

// A function-local static created on first call; it stays empty until setTranslator, and then fill
// uses the untranslated "OK".
MessageBoxes::Translator &translator()
{
    static MessageBoxes::Translator t;
    return t;
}

int &beeps()
{
    static int n = 0;
    return n;
}

QMessageBox::Icon toQt(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QList<QAbstractButton *> fill(QMessageBox &box, const MessageRequest &request)
{
    box.setIcon(toQt(request.icon));
    box.setWindowTitle(request.title);
    box.setText(request.text);
    const QString ok = translator() ? translator()(QStringLiteral("OK")) : QStringLiteral("OK");
    // An empty list gives a single OK button; {"Save", "Discard", "Cancel"} keeps those three
    // captions in that order.
    const QStringList captions = request.buttons.isEmpty() ? QStringList{ok} : request.buttons;
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < captions.size(); ++i) {
        // Roles only give the platform's order; the first caption stays leftmost
        // because every button takes the same role.
        QPushButton *b = box.addButton(captions[i], QMessageBox::AcceptRole);
        buttons.append(b);
        // A defaultButton outside 0..size-1 matches no i, so no default is set.
        if (i == request.defaultButton)
            box.setDefaultButton(b);
    }
    // A valid index picks Escape's button; otherwise a lone button is Escape's choice, and with
    // several buttons Escape has none.
    if (request.escapeButton >= 0 && request.escapeButton < buttons.size())
        box.setEscapeButton(buttons[request.escapeButton]);
    else if (captions.size() == 1)
        box.setEscapeButton(buttons.first());
    return buttons;
}

} // namespace

int MessageBoxes::ask(QWidget *parent, const MessageRequest &request)
{
    // With a hook set, no box is built and the hook's return value is the answer.
    if (BoxHook::isSet())
        return BoxHook::get()(request);
    QMessageBox box(parent);
    const QList<QAbstractButton *> buttons = fill(box, request);
    box.exec();
    // indexOf gives -1 when no button of our list was clicked, for example when the box was closed
    // without a choice.
    return int(buttons.indexOf(box.clickedButton()));
}

QMessageBox *MessageBoxes::show(QWidget *parent, const MessageRequest &request)
{
    if (BoxHook::isSet()) {
        BoxHook::get()(request);
        return nullptr;
    }
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    fill(*box, request);
    box->show();
    return box;
}

void MessageBoxes::askLater(QWidget *parent, const MessageRequest &request,
                            std::function<void(int)> answered)
{
    if (BoxHook::isSet()) {
        const int answer = BoxHook::get()(request);
        // The answer goes through the event loop, as a real box's would, so `answered` never runs
        // before askLater returns; the parent, or the application when there is none, is the
        // context.
        QObject *context = parent ? static_cast<QObject *>(parent) : qApp;
        QMetaObject::invokeMethod(
            context, [answered, answer] { answered(answer); }, Qt::QueuedConnection);
        return;
    }
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    const QList<QAbstractButton *> buttons = fill(*box, request);
    // The box is the connection's context, so the connection ends with it; finished comes before
    // the deferred delete of WA_DeleteOnClose, so clickedButton is still valid.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered] {
        answered(int(buttons.indexOf(box->clickedButton())));
    });
    box->show();
}

void MessageBoxes::warning(QWidget *parent, const QString &title, const QString &text)
{
    // Fields in MessageRequest order: no captions, so there is one OK button, and both default and
    // Escape are index 0, that OK button.
    ask(parent, {MsgIcon::Warning, title, text, {}, 0, 0});
}

void MessageBoxes::error(QWidget *parent, const QString &title, const QString &text)
{
    ask(parent, {MsgIcon::Error, title, text, {}, 0, 0});
}

void MessageBoxes::information(QWidget *parent, const QString &title, const QString &text)
{
    ask(parent, {MsgIcon::Information, title, text, {}, 0, 0});
}

void MessageBoxes::setHook(Hook h)
{
    BoxHook::set(std::move(h));
}

void MessageBoxes::setTranslator(Translator t)
{
    translator() = std::move(t);
}

void beep()
{
    // Counted before sounding, so tests see every call even where the system makes no sound.
    ++beeps();
    QApplication::beep();
}

int beepCount()
{
    return beeps();
}

} // namespace fl
