/*
 * Runs the feedback dialog: two clickable toggle panels for a like or dislike opinion, a message
 * box capped in length, an optional e-mail field and a Send button. send checks the message and
 * the address, builds the fields with feedbackFields and starts a ServicePost. While the post
 * runs, the inputs are read-only, the window cannot be closed and Escape is ignored. The post's
 * signals arrive queued: a failed secure attempt asks whether to send unencrypted, and
 * postFinished reports the outcome, closes the window on success and emits sendingEnded. m_post is
 * set in send and cleared in postFinished.
 */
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

#include <QCloseEvent>
#include <QFrame>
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

// English texts, sent as they are, with the translated caption added by toggleLine when it
// differs.
const char *const LikeText = "I like it!";
const char *const DislikeText = "I dislike it!";

QString tr_(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

// A named label with no parent until a layout takes it.
QLabel *namedLabel(const QString &objectName, const QString &text)
{
    auto *l = new QLabel(text);
    l->setObjectName(objectName);
    return l;
}

} // namespace

// An empty serviceBase falls back to serviceHost().
FeedbackWindow::FeedbackWindow(QWidget *parent, const QString &serviceBase)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_serviceBase(serviceBase.isEmpty() ? serviceHost() : serviceBase)
{
    setWindowTitle(identity().product + QLatin1Char(' ') + tr_("feedback"));

    m_likeToggle =
        makeToggle(QStringLiteral("like"), QString::fromUtf8(LikeText), QStringLiteral("like"));
    m_dislikeToggle = makeToggle(QStringLiteral("dislike"), QString::fromUtf8(DislikeText),
                                 QStringLiteral("dislike"));
    // Found by the object names makeToggle gives, e.g. "likeCaption"; both toggles exist before
    // showOpinion colours them.
    m_likeCaption = m_likeToggle->findChild<QLabel *>(QStringLiteral("likeCaption"));
    m_dislikeCaption = m_dislikeToggle->findChild<QLabel *>(QStringLiteral("dislikeCaption"));
    showOpinion();

    QLabel *intro =
        namedLabel(QStringLiteral("introLabel"), tr_("We would really appreciate your feedback."));
    QLabel *question =
        namedLabel(QStringLiteral("questionLabel"), tr_("What did you like or dislike?"));
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);

    m_messageEdit = new QPlainTextEdit;
    m_messageEdit->setObjectName(QStringLiteral("messageEdit"));
    m_messageEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_messageEdit->setTabChangesFocus(true);
    // The message takes whatever height the window has left; its own wish
    // of a height must not make the window taller than designed.
    m_messageEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_messageEdit->setMinimumHeight(60);
    // Cuts the text back to MaximumMessageLength, e.g. after a paste, and keeps the cursor where
    // it was or at the end of what is left; setPlainText fires this again, which then finds the
    // text short enough and returns.
    connect(m_messageEdit, &QPlainTextEdit::textChanged, this, [this] {
        // A plain text edit has no length limit of its own.
        const QString text = m_messageEdit->toPlainText();
        if (text.size() <= MaximumMessageLength)
            return;
        QTextCursor cursor = m_messageEdit->textCursor();
        const int position = qMin(cursor.position(), MaximumMessageLength);
        m_messageEdit->setPlainText(text.left(MaximumMessageLength));
        cursor = m_messageEdit->textCursor();
        cursor.setPosition(position);
        m_messageEdit->setTextCursor(cursor);
    });

    QLabel *emailLabel = namedLabel(QStringLiteral("emailLabel"), tr_("Include my e-mail:"));
    m_emailEdit = new QLineEdit;
    m_emailEdit->setObjectName(QStringLiteral("emailEdit"));
    // The line edit enforces the address length itself.
    m_emailEdit->setMaxLength(MaximumEmailLength);
    emailLabel->setBuddy(m_emailEdit);

    // Created with the "Sending..." caption so that sizeHint measures it before the caption
    // becomes "Send".
    m_sendButton = new QPushButton(namedIcon(QStringLiteral("send")), tr_("Sending..."));
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    // Not auto-default, so Enter never presses it.
    m_sendButton->setAutoDefault(false);
    // Wide enough for both of its captions, so the row does not jump when
    // sending begins.
    m_sendButton->setMinimumSize(qMax(100, m_sendButton->sizeHint().width()), 30);
    m_sendButton->setText(tr_("Send"));
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackWindow::send);

    auto *toggles = new QHBoxLayout;
    toggles->setSpacing(6);
    toggles->addWidget(m_likeToggle);
    toggles->addWidget(m_dislikeToggle);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(emailLabel);
    bottom->addWidget(m_emailEdit, 1);
    bottom->addSpacing(12);
    bottom->addWidget(m_sendButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(toggles);
    layout->addSpacing(4);
    layout->addWidget(intro);
    layout->addWidget(question);
    layout->addWidget(m_messageEdit, 1);
    layout->addLayout(bottom);

    // As designed, or larger when a translation needs more room; not
    // resizable by the user.
    ensurePolished();
    setFixedSize(sizeHint().expandedTo(QSize(DesignWidth, DesignHeight)));

    // Typing starts in the message.
    m_messageEdit->setFocus();
}

// Builds one clickable panel with a picture and a bold translated caption, named from name plus
// "Toggle", "Picture" and "Caption"; the panel and both children report to eventFilter, so a press
// anywhere on it counts.
QFrame *FeedbackWindow::makeToggle(const QString &name, const QString &english,
                                   const QString &iconName)
{
    auto *panel = new QFrame;
    panel->setObjectName(name + QStringLiteral("Toggle"));
    panel->setFrameShape(QFrame::Panel);
    panel->setLineWidth(2);
    panel->setAutoFillBackground(true);
    panel->setCursor(Qt::PointingHandCursor);
    panel->setMinimumHeight(44);

    auto *picture = new QLabel;
    picture->setObjectName(name + QStringLiteral("Picture"));
    picture->setFixedSize(32, 32);
    picture->setPixmap(namedIcon(iconName).pixmap(QSize(32, 32)));
    auto *caption = new QLabel(translateText(english));
    caption->setObjectName(name + QStringLiteral("Caption"));
    caption->setAlignment(Qt::AlignCenter);
    QFont f = caption->font();
    f.setBold(true);
    caption->setFont(f);

    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(picture);
    row->addWidget(caption, 1);

    for (QWidget *w : {static_cast<QWidget *>(panel), static_cast<QWidget *>(picture),
                       static_cast<QWidget *>(caption)})
        w->installEventFilter(this);
    return panel;
}

void FeedbackWindow::choose(Opinion opinion)
{
    // A second click on the chosen toggle takes the choice back.
    m_opinion = m_opinion == opinion ? Opinion::None : opinion;
    showOpinion();
}

// Colours each toggle from the window's palette: the chosen one in Highlight with HighlightedText
// and sunken, the other in Button colour and raised.
void FeedbackWindow::showOpinion()
{
    const QPalette base = palette();
    for (QFrame *panel : {m_likeToggle, m_dislikeToggle}) {
        const bool selected = (panel == m_likeToggle && m_opinion == Opinion::Like) ||
                              (panel == m_dislikeToggle && m_opinion == Opinion::Dislike);
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, base.color(selected ? QPalette::Highlight : QPalette::Button));
        p.setColor(QPalette::WindowText,
                   base.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
        panel->setPalette(p);
        panel->setFrameShadow(selected ? QFrame::Sunken : QFrame::Raised);
    }
}

bool FeedbackWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent *>(event)->button();
        for (const auto &[panel, opinion] : {std::pair{m_likeToggle, Opinion::Like},
                                             std::pair{m_dislikeToggle, Opinion::Dislike}}) {
            // Only the panel itself or one of its direct children matches.
            if (watched != panel && watched->parent() != panel)
                continue;
            // The choice is part of what is being sent.
            if (button == Qt::LeftButton && !isSending())
                choose(opinion);
            // A press on a toggle is consumed whatever the button and even while sending; only a
            // left press outside sending changes the choice.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FeedbackWindow::send()
{
    // A running post already carries the message.
    if (isSending())
        return;
    QString message = m_messageEdit->toPlainText();
    // Line breaks become CR LF before stripping, so the message goes out with CR LF line ends.
    message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    message = stripSpacesAndControls(message);
    // An empty result after stripping sends nothing.
    if (message.isEmpty()) {
        m_messageEdit->setFocus();
        beep();
        return; // a toggle alone is not worth a message
    }

    const QString email = stripSpacesAndControls(m_emailEdit->text());
    // An empty address is allowed and sends no email field; a non-empty one must pass
    // isValidEmail.
    if (!email.isEmpty() && !isValidEmail(email)) {
        m_emailEdit->setFocus();
        MessageBoxes::error(this, tr_("Failure"), tr_("Invalid e-mail address!"));
        return;
    }

    QString toggleText;
    // The shown caption goes with the English text, so a translated caption is sent in parentheses
    // after it.
    if (m_opinion == Opinion::Like)
        toggleText = toggleLine(QString::fromUtf8(LikeText), m_likeCaption->text());
    else if (m_opinion == Opinion::Dislike)
        toggleText = toggleLine(QString::fromUtf8(DislikeText), m_dislikeCaption->text());
    const QStringList fields =
        feedbackFields(identity().title, identity().version, toggleText, message, email);

    // Parented to the window; postFinished schedules its deletion.
    m_post = new ServicePost(this);
    // Queued: the box that tells the outcome opens from the window's own
    // event loop, never from inside the network's signals.
    connect(m_post, &ServicePost::finished, this, &FeedbackWindow::postFinished,
            Qt::QueuedConnection);
    connect(m_post, &ServicePost::secureAttemptFailed, this, &FeedbackWindow::askToSendInClear,
            Qt::QueuedConnection);
    // Inputs are locked before start, so nothing changes while the request runs.
    setSending(true);
    m_post->start(m_serviceBase, QStringLiteral("/php/feedback.php"), fields, RequestTimeoutMs);
}

void FeedbackWindow::setSending(bool sending)
{
    m_sendButton->setEnabled(!sending);
    // Swaps the caption between the two texts the button's minimum width was sized for.
    m_sendButton->setText(sending ? tr_("Sending...") : tr_("Send"));
    m_messageEdit->setReadOnly(sending);
    m_emailEdit->setReadOnly(sending);
    if (sending)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void FeedbackWindow::askToSendInClear()
{
    // A queued signal can arrive after the post has finished and been cleared.
    if (!m_post)
        return;
    // The message and the address are the user's own: they go over an
    // unencrypted connection only when the user says so.
    MessageRequest question;
    question.icon = MsgIcon::Warning;
    question.title = tr_("Confirmation");
    question.text = tr_("The secure connection failed. Send over an unencrypted connection?");
    question.buttons = {tr_("Yes"), tr_("No")};
    // No is both the default and the Escape answer, so sending unencrypted takes an explicit Yes.
    question.defaultButton = 1;
    question.escapeButton = 1;
    if (MessageBoxes::ask(this, question) == 0)
        m_post->sendInClear();
    else
        m_post->abort(); // ends as a feedback that could not be delivered
}

void FeedbackWindow::postFinished()
{
    // The result is copied before the post is released; deleteLater defers the deletion until
    // control returns to the event loop.
    const PostResult answer = m_post->result();
    m_post->deleteLater();
    m_post = nullptr;
    setSending(false);

    // Delivered only when the post succeeded and its body is the service's OK.
    const bool delivered = answer.ok && isFeedbackDelivered(answer.body);
    if (delivered) {
        MessageBoxes::information(this, tr_("Success"),
                                  tr_("Your feedback is received.") + QStringLiteral("\n\n") +
                                      tr_("Thank you!"));
        // Closes the dialog as accepted once the box is dismissed.
        accept();
    } else {
        // Everything the user wrote stays, so they can try again.
        MessageBoxes::error(this, tr_("Failure"),
                            tr_("Something went wrong. Your feedback could not be delivered.") +
                                QStringLiteral("\n\n") + tr_("Please try again later."));
    }
    // Emitted for both outcomes, after the message box has closed.
    emit sendingEnded(delivered);
}

void FeedbackWindow::closeEvent(QCloseEvent *event)
{
    // Closing under a running post would leave its answer nowhere to go.
    if (isSending()) {
        // Ignored, so the window stays open until the post ends.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FeedbackWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape closes from the message, the button and the e-mail field alike
    // (QDialog's own handling does that), but not while sending; Enter must
    // not press Send.
    if ((isSending() && event->key() == Qt::Key_Escape) || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        // Accepted, so the key goes no further.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FeedbackWindow::showEvent(QShowEvent *event)
{
    // Centred only the first time it is shown.
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(this);
    }
    QDialog::showEvent(event);
}

} // namespace fl
