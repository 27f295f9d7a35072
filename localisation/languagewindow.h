#pragma once

#include <QDialog>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace fl {

class FlagComboBox;

// The language window: lists the language files found at start-up with
// their flags, shows who translated the selected one, and on a changed
// choice stores it and restarts the program, because the catalogue is read
// once per run.
class LanguageWindow : public QDialog
{
    Q_OBJECT
public:
    // `setLanguageFile` stores the chosen file name in the settings and
    // saves them (the main window's SetLanguageFile).
    explicit LanguageWindow(std::function<void(const QString &)> setLanguageFile,
                            QWidget *parent = nullptr);

    // What ends the program after the restart script was started; the
    // application's quit by default. Tests put a recorder here.
    void setEndApplication(std::function<void()> endApplication);
    // The program the restart script starts; the running executable by
    // default.
    void setExecutable(const QString &path);

    // The maker's page for contributing translations.
    static QString translationPageAddress();

    void Button1Click();
    void Label3Click();
    void Copy1Click();
    void SelectAll1Click();

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    FlagComboBox *ComboBox1 = nullptr;
    QPlainTextEdit *RichEdit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Copy1 = nullptr;
    QAction *SelectAll1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void ComboBox1Change();

    std::function<void(const QString &)> m_setLanguageFile;
    std::function<void()> m_endApplication;
    QString m_executable;
};

} // namespace fl
