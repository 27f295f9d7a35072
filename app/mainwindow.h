#pragma once

#include "pipeline/encodesettings.h"
#include "pipeline/pipelinecontroller.h"
#include "pipeline/runoptions.h"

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

namespace fl {

class VideoAdder;
class VideoListModel;

// The main window: a two-page wizard (Videos, Options) with menus, the
// progress bar and the status bar. Logic lives in the subsystems' own
// classes; this window holds the controls and forwards to them.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The options as the controls show them now, read by entry, never by
    // caption, so no translation can turn one choice into another.
    RunOptions runOptions() const;
    // Which codecs the tools' ffmpeg can encode: the others are shown, not
    // offered, with the reason.
    void setEncoderSupport(const EncoderSupport &support);

    // Stores the chosen language file and saves the settings.
    void setLanguageFile(const QString &fileName);

    // The list's commands.
    void clearList();
    void deleteSelected();
    void openSelected();
    void showSelectedProperties();
    // Asks for the preview of the selected video, or the first when none is.
    void previewVideo();

    // Adds paths as the command line and drops do.
    void addPathsFromOutside(const QStringList &paths);

    VideoListModel *videoList() const { return m_model; }
    VideoAdder *videoAdder() const { return m_adder; }
    // The controls the job runner drives.
    RunControls runControls();
    // The Help menu's "Update Notifications" entry, driven by the update check.
    QAction *updateNotificationsAction() const { return m_updateNotifications; }

signals:
    // Help menu entries whose windows belong to other subsystems.
    void languageRequested();
    void feedbackRequested();
    void aboutRequested();
    // The window is closing: whatever it started must end with it.
    void closing();
    // The user wants to see one frame of this video enlarged.
    void previewRequested(const QString &video);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    QWidget *buildVideosPage();
    QWidget *buildOptionsPage();
    void restoreOptions();

    void chooseFiles();
    void chooseFolders();
    void browseDestination();
    void goToOptions();
    void goToVideos();
    void actionChosen();
    void switchToResizeOriginal();
    void switchToCreateCopies();
    void storeDestination(const QString &text);
    void storeUpscaleOn(UpscaleOn where);
    void storeScale(int scale);
    void openOnlineHelp();
    void resetToDefaults();
    void updateVideoCount();
    void showListMenu(const QPoint &pos);
    void tellWhatWasLeftOut();

    QStringList pickFolders(bool multiple);
    QList<int> selectedRows() const;

    VideoListModel *m_model = nullptr;
    VideoAdder *m_adder = nullptr;
    QString m_lastFolder;
    // Paths named like videos that are no files, told once the adding is done.
    QStringList m_leftOut;

    QTabWidget *m_pages = nullptr;
    QTableView *m_videoView = nullptr;
    QMenu *m_listMenu = nullptr;
    QPushButton *m_addFilesButton = nullptr;
    QPushButton *m_addFolderButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_previewButton = nullptr;
    QAction *m_previewAction = nullptr;
    QPushButton *m_browseButton = nullptr;
    QComboBox *m_actionBox = nullptr;
    QComboBox *m_destinationBox = nullptr;
    QComboBox *m_codecBox = nullptr;
    QComboBox *m_qualityBox = nullptr;
    QComboBox *m_deinterlaceBox = nullptr;
    QLabel *m_originalsLabel = nullptr;
    QRadioButton *m_recycleBinOption = nullptr;
    QRadioButton *m_deletePermanentlyOption = nullptr;
    QProgressBar *m_videoProgress = nullptr;
    QProgressBar *m_batchProgress = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_deviceText = nullptr;
    QAction *m_includeSubfolders = nullptr;
    QAction *m_updateNotifications = nullptr;
    QList<QAction *> m_upscaleOnActions; // Automatic, Graphics card, Processor
    QList<QAction *> m_scaleActions;     // x2, x3, x4
    QList<QAction *> m_precisionActions; // as kPrecisionEntries
};

} // namespace fl
