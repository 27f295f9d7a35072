#include "platform/messageboxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace fl {
namespace {

MessageBoxes::Hook &hook()
{
    static MessageBoxes::Hook h;
    return h;
}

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

} // namespace

int MessageBoxes::ask(QWidget *parent, const MessageRequest &request)
{
    if (hook())
        return hook()(request);

    QMessageBox box(parent);
    box.setIcon(toQt(request.icon));
    box.setWindowTitle(request.title);
    box.setText(request.text);
    const QString ok = translator() ? translator()(QStringLiteral("OK")) : QStringLiteral("OK");
    const QStringList captions = request.buttons.isEmpty() ? QStringList{ok} : request.buttons;
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < captions.size(); ++i) {
        // Roles only give the platform's order; the first caption stays leftmost
        // because every button takes the same role.
        QPushButton *b = box.addButton(captions[i], QMessageBox::AcceptRole);
        buttons.append(b);
        if (i == request.defaultButton)
            box.setDefaultButton(b);
    }
    if (request.escapeButton >= 0 && request.escapeButton < buttons.size())
        box.setEscapeButton(buttons[request.escapeButton]);
    else if (captions.size() == 1)
        box.setEscapeButton(buttons.first());
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

void MessageBoxes::warning(QWidget *parent, const QString &title, const QString &text)
{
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
    hook() = std::move(h);
}

void MessageBoxes::setTranslator(Translator t)
{
    translator() = std::move(t);
}

void beep()
{
    ++beeps();
    QApplication::beep();
}

int beepCount()
{
    return beeps();
}

} // namespace fl
