#pragma once

#include <QDialog>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace fl {

class FlagComboBox;

// The language window: lists the language files found at start-up with
// their flags, shows who translated the selected one, and on a changed
// choice stores it and restarts the program, because the catalogue is read
// once per run.
//
// Its controls carry object names: "languageLabel", "languageList",
// "creditLabel", "creditBox" (with the menu "creditMenu" and its actions
// "copyAction", "selectAllAction"), "translationLink", "okButton".
class LanguageWindow : public QDialog
{
    Q_OBJECT
public:
    // The size as designed; larger only when a text needs it.
    static constexpr int DesignWidth = 622;
    static constexpr int DesignHeight = 227;

    // `setLanguageFile` stores the chosen file name in the settings and
    // saves them (the main window's setLanguageFile).
    explicit LanguageWindow(std::function<void(const QString &)> setLanguageFile,
                            QWidget *parent = nullptr);

    // What ends the program after the restart script was started; the
    // application's quit by default. Tests put a recorder here.
    void setEndApplication(std::function<void()> endApplication);
    // The program the restart script starts; the running executable by
    // default.
    void setExecutable(const QString &path);

    // The maker's page for contributing translations (always https).
    static QString translationPageAddress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showTexts();
    void listLanguages();
    void showCredit();
    void confirmChoice();
    void openTranslationPage();

    QLabel *m_languageLabel = nullptr;
    QLabel *m_creditLabel = nullptr;
    QLabel *m_translationLink = nullptr;
    FlagComboBox *m_languageList = nullptr;
    QPlainTextEdit *m_creditBox = nullptr;
    QPushButton *m_okButton = nullptr;
    QMenu *m_creditMenu = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_selectAllAction = nullptr;

    std::function<void(const QString &)> m_setLanguageFile;
    std::function<void()> m_endApplication;
    QString m_executable;
};

// "Restart Application?" with Yes and No, as a language change and Reset to
// Defaults ask it: true for Yes.
bool askToRestart(QWidget *parent);

} // namespace fl
