#include "services/feedbackwindow.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "resources/imagecollection.h"
#include "services/emailcheck.h"
#include "services/feedbackrequest.h"
#include "services/postform.h"
#include "services/serviceaddress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fl {
namespace {

const char *const LikeText = "I like it!";
const char *const DislikeText = "I dislike it!";

QString tr_(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

} // namespace

FeedbackWindow::FeedbackWindow(QWidget *parent, const QString &serviceBase)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_serviceBase(serviceBase.isEmpty() ? ServiceHost() : serviceBase)
{
    setFixedSize(525, 326);
    setWindowTitle(identity().product + QLatin1Char(' ') + tr_("feedback"));

    Panel4 =
        makeToggle(QString::fromUtf8(LikeText), QStringLiteral("like"), &Image1, &Panel4Caption);
    Panel5 = makeToggle(QString::fromUtf8(DislikeText), QStringLiteral("dislike"), &Image2,
                        &Panel5Caption);

    Label1 = new QLabel(tr_("We would really appreciate your feedback."), this);
    Label2 = new QLabel(tr_("What did you like or dislike?"), this);
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        // A plain text edit has no length limit of its own.
        const QString text = Memo1->toPlainText();
        if (text.size() <= MaximumMessageLength)
            return;
        QTextCursor cursor = Memo1->textCursor();
        const int position = qMin(cursor.position(), MaximumMessageLength);
        Memo1->setPlainText(text.left(MaximumMessageLength));
        cursor = Memo1->textCursor();
        cursor.setPosition(position);
        Memo1->setTextCursor(cursor);
    });

    Label3 = new QLabel(tr_("Include my e-mail:"), this);
    Edit1 = new QLineEdit(this);
    Edit1->setMaxLength(MaximumEmailLength);
    BitBtn1 = new QPushButton(namedIcon(QStringLiteral("send")), tr_("Send"), this);
    BitBtn1->setMinimumSize(100, 30);
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &FeedbackWindow::BitBtn1Click);

    auto *toggles = new QHBoxLayout;
    toggles->setSpacing(6);
    toggles->addWidget(Panel4);
    toggles->addWidget(Panel5);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(Label3);
    bottom->addWidget(Edit1, 1);
    bottom->addSpacing(12);
    bottom->addWidget(BitBtn1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(toggles);
    layout->addSpacing(4);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(Memo1, 1);
    layout->addLayout(bottom);

    Memo1->setFocus();
}

QFrame *FeedbackWindow::makeToggle(const QString &english, const QString &iconName, QLabel **image,
                                   QLabel **caption)
{
    auto *panel = new QFrame(this);
    panel->setFrameShape(QFrame::Panel);
    panel->setLineWidth(2);
    panel->setAutoFillBackground(true);
    panel->setCursor(Qt::PointingHandCursor);
    panel->setFixedHeight(44);

    *image = new QLabel(panel);
    (*image)->setFixedSize(32, 32);
    (*image)->setPixmap(namedIcon(iconName).pixmap(QSize(32, 32)));
    *caption = new QLabel(translateText(english), panel);
    (*caption)->setAlignment(Qt::AlignCenter);
    QFont f = (*caption)->font();
    f.setBold(true);
    (*caption)->setFont(f);

    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(*image);
    row->addWidget(*caption, 1);

    panel->installEventFilter(this);
    (*image)->installEventFilter(this);
    (*caption)->installEventFilter(this);
    setSelected(panel, false);
    return panel;
}

void FeedbackWindow::setSelected(QFrame *panel, bool selected)
{
    const QPalette base = palette();
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, base.color(selected ? QPalette::Highlight : QPalette::Button));
    p.setColor(QPalette::WindowText,
               base.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
    panel->setPalette(p);
    panel->setFrameShadow(selected ? QFrame::Sunken : QFrame::Raised);
}

bool FeedbackWindow::isSelected(const QFrame *panel) const
{
    return panel->palette().color(QPalette::Window) != palette().color(QPalette::Button);
}

void FeedbackWindow::toggle(QFrame *panel, QFrame *other, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    if (isSelected(panel)) {
        setSelected(panel, false);
        return;
    }
    setSelected(panel, true);
    if (isSelected(other))
        setSelected(other, false);
}

void FeedbackWindow::Image1MouseDown(Qt::MouseButton button)
{
    toggle(Panel4, Panel5, button);
}

void FeedbackWindow::Image2MouseDown(Qt::MouseButton button)
{
    toggle(Panel5, Panel4, button);
}

bool FeedbackWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent *>(event)->button();
        if (watched == Panel4 || watched == Image1 || watched == Panel4Caption) {
            Image1MouseDown(button);
            return true;
        }
        if (watched == Panel5 || watched == Image2 || watched == Panel5Caption) {
            Image2MouseDown(button);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FeedbackWindow::BitBtn1Click()
{
    if (m_sending)
        return;
    const QString likeLine = toggleLine(QString::fromUtf8(LikeText), Panel4Caption->text());
    const QString dislikeLine = toggleLine(QString::fromUtf8(DislikeText), Panel5Caption->text());

    QString message = Memo1->toPlainText();
    message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    message = stripSpacesAndControls(message);
    if (message.isEmpty()) {
        Memo1->setFocus();
        beep();
        return; // a toggle alone is not worth a message
    }

    const QString email = stripSpacesAndControls(Edit1->text());
    if (!email.isEmpty() && !IsValidEmail(email)) {
        Edit1->setFocus();
        MessageBoxes::error(this, tr_("Failure"), tr_("Invalid e-mail address!"));
        return;
    }

    QString toggleText;
    if (isSelected(Panel4))
        toggleText = likeLine;
    else if (isSelected(Panel5))
        toggleText = dislikeLine;
    const QStringList fields =
        feedbackFields(identity().title, identity().version, toggleText, message, email);

    m_sending = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const PostResult answer =
        PostToService(m_serviceBase, QStringLiteral("/php/feedback.php"), fields, RequestTimeoutMs);
    QApplication::restoreOverrideCursor();
    m_sending = false;

    if (answer.ok && isFeedbackDelivered(answer.body)) {
        MessageBoxes::information(this, tr_("Success"),
                                  tr_("Your feedback is received.") + QStringLiteral("\n\n") +
                                      tr_("Thank you!"));
        accept();
    } else {
        // Everything the user wrote stays, so they can try again.
        MessageBoxes::error(this, tr_("Failure"),
                            tr_("Something went wrong. Your feedback could not be delivered.") +
                                QStringLiteral("\n\n") + tr_("Please try again later."));
    }
}

void FeedbackWindow::closeEvent(QCloseEvent *event)
{
    // The window waits for the service; closing it under the request would
    // leave the answer nowhere to go.
    if (m_sending) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FeedbackWindow::keyPressEvent(QKeyEvent *event)
{
    if (m_sending) {
        event->accept();
        return;
    }
    // Escape closes from the memo, the button and the e-mail field alike
    // (QDialog's own handling does that); Enter must not press Send.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FeedbackWindow::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(this);
    }
    QDialog::showEvent(event);
}

} // namespace fl
