#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace fl {

class ServicePost;

// The feedback window: an optional like/dislike choice, a message and an
// optional e-mail address, posted to the maker's web service over HTTPS;
// when that fails, over plain HTTP only if the user agrees. The window
// stays responsive while the post runs; it only refuses to close then.
//
// Its controls carry object names: "likeToggle", "dislikeToggle" (with
// "likePicture", "likeCaption", "dislikePicture", "dislikeCaption"),
// "introLabel", "questionLabel", "messageEdit", "emailLabel", "emailEdit",
// "sendButton".
class FeedbackWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MaximumMessageLength = 10000;
    static constexpr int MaximumEmailLength = 100;
    static constexpr int RequestTimeoutMs = 3000;
    // The size as designed; larger only when a text needs it.
    static constexpr int DesignWidth = 525;
    static constexpr int DesignHeight = 326;

    enum class Opinion
    {
        None,
        Like,
        Dislike
    };

    // serviceBase: host[:port] of the service (the program's service host by default).
    explicit FeedbackWindow(QWidget *parent = nullptr, const QString &serviceBase = {});

    Opinion opinion() const { return m_opinion; }
    // True while a post runs: the message, the address and the choice are
    // then locked, Send shows that it is sending, and the window stays open.
    bool isSending() const { return m_post != nullptr; }

signals:
    // A post has ended and its box has been shown.
    void sendingEnded(bool delivered);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QFrame *makeToggle(const QString &name, const QString &english, const QString &iconName);
    void choose(Opinion opinion);
    void showOpinion();
    void send();
    void setSending(bool sending);
    void askToSendInClear();
    void postFinished();

    QFrame *m_likeToggle = nullptr;
    QFrame *m_dislikeToggle = nullptr;
    QLabel *m_likeCaption = nullptr;
    QLabel *m_dislikeCaption = nullptr;
    QPlainTextEdit *m_messageEdit = nullptr;
    QLineEdit *m_emailEdit = nullptr;
    QPushButton *m_sendButton = nullptr;
    QString m_serviceBase;
    Opinion m_opinion = Opinion::None;
    ServicePost *m_post = nullptr;
    bool m_centred = false;
};

} // namespace fl
