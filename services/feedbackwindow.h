#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace fl {

// The feedback window: an optional like/dislike choice, a message and an
// optional e-mail address, posted to the maker's web service.
class FeedbackWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MaximumMessageLength = 10000;
    static constexpr int MaximumEmailLength = 100;
    static constexpr int RequestTimeoutMs = 3000;

    // serviceBase: host[:port] of the service (the program's ServiceHost by default).
    explicit FeedbackWindow(QWidget *parent = nullptr, const QString &serviceBase = {});

    // The toggles: a panel counts as selected when its colour is not the
    // button face colour.
    bool isSelected(const QFrame *panel) const;

    void Image1MouseDown(Qt::MouseButton button);
    void Image2MouseDown(Qt::MouseButton button);
    void BitBtn1Click();

    // True while a request runs (the window then takes no input).
    bool isSending() const { return m_sending; }

    QFrame *Panel4 = nullptr;
    QFrame *Panel5 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Image2 = nullptr;
    QLabel *Panel4Caption = nullptr;
    QLabel *Panel5Caption = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *BitBtn1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QFrame *makeToggle(const QString &english, const QString &iconName, QLabel **image,
                       QLabel **caption);
    void setSelected(QFrame *panel, bool selected);
    void toggle(QFrame *panel, QFrame *other, Qt::MouseButton button);

    QString m_serviceBase;
    bool m_sending = false;
    bool m_centred = false;
};

} // namespace fl
