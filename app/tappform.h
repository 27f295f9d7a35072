#pragma once

#include <QMainWindow>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;

namespace fl {

class VideoAdder;
class VideoListModel;

// The main window: a two-page wizard (Videos, Options) with menus, the
// progress bar and the status bar. Logic lives in the subsystems' own
// classes; this window holds the controls and forwards to them.
class TAppForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TAppForm(QWidget *parent = nullptr);
    ~TAppForm() override;

    // Options as the rest of the program reads them, straight from the
    // controls at the moment they are needed.
    QString actionText() const;
    QString destinationText() const;
    bool sendToRecycleBin() const;

    // Stores the chosen language file and saves the settings.
    void SetLanguageFile(const QString &fileName);

    int ScaleDimension(int x) const;
    static void ShrinkToMaximumFontSize(QLabel *label, int maximumWidth);

    // The list's commands.
    void Clear1Click();
    void Delete1Click();
    void Open1Click();
    void Properties1Click();
    void KacItemVarGuncelle();

    // The Options page's modes.
    void ComboBoxDegistirResizeOriginal();
    void ComboBoxDegistirCreateCopies();

    // Adds paths as the command line and drops do.
    void addPathsFromOutside(const QStringList &paths);

    VideoListModel *videoList() const { return m_model; }
    VideoAdder *videoAdder() const { return m_adder; }

    // Controls that the pipeline and tests drive.
    QTabWidget *PageControl1 = nullptr;
    QTableView *ListView1 = nullptr;
    QPushButton *ButtonFiles = nullptr;
    QPushButton *ButtonFolder = nullptr;
    QPushButton *ButtonNext = nullptr;
    QPushButton *ButtonBack = nullptr;
    QPushButton *ButtonProcess = nullptr;
    QPushButton *ButtonBrowse = nullptr;
    QComboBox *ComboBoxAction = nullptr;
    QComboBox *ComboBoxDestination = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel = nullptr; // the status bar's first panel
    QAction *IncludeSubfolders1 = nullptr;
    QAction *UpdateNotifications1 = nullptr;
    QAction *Language1 = nullptr;
    QAction *SendFeedback1 = nullptr;
    QAction *About1 = nullptr;
    QTimer *TimerParam = nullptr;
    QTimer *TimerChecker = nullptr;

signals:
    // For the windows of later subsystems: the menu entries were chosen.
    void languageRequested();
    void feedbackRequested();
    void aboutRequested();
    // The window is closing: whatever it started must end with it.
    void closing();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void buildMenus();
    void buildVideosPage(QWidget *page);
    void buildOptionsPage(QWidget *page);
    void restoreOptions();

    void ButtonFilesClick();
    void ButtonFolderClick();
    void ButtonBrowseClick();
    void ButtonNextClick();
    void ButtonBackClick();
    void ComboBoxActionChange();
    void ComboBoxDestinationChange(const QString &text);
    void Help2Click();
    void ResetToDefaultsClick();
    void TimerParamTimer();
    void showListMenu(const QPoint &pos);

    QStringList pickFolders(bool multiple);
    QList<int> selectedRows() const;

    VideoListModel *m_model = nullptr;
    VideoAdder *m_adder = nullptr;
    QMenu *m_listMenu = nullptr;
    QString m_lastFolder;
};

} // namespace fl
