/*
 * Builds the program's main window: a two-page wizard (the video list, then the options), menus,
 * two progress bars and a status bar. Options live both in the widgets and in the settings file's
 * Settings section. restoreOptions fills the widgets from the stored options once at construction,
 * each user choice writes its own key at once, and runOptions reads the widgets back into a
 * RunOptions. Paths from dialogs, drops and the command line all go through one VideoAdder, and
 * what it rejects for not being a file is gathered and shown in one box when it goes idle. While a
 * run is active, the list cannot be cleared or trimmed, because the run addresses videos by their
 * row.
 */
#include "app/mainwindow.h"

#include "app/propertiesdialog.h"
#include "app/storedoptions.h"
#include "core/datafolder.h"
#include "core/identity.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "localisation/languagewindow.h"
#include "pipeline/runtexts.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "videolist/videoadding.h"
#include "videolist/videolistdelegate.h"
#include "videolist/videolistmodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace fl {
namespace {

// The settings section that every key in this file is written under; it is the first argument of
// each writeString here.
const QString kSettings = QStringLiteral("Settings");

// Turns an English caption in UTF-8 into the interface language through translateText; the column
// widths measured in buildVideosPage use its results, so they fit whichever language is loaded.
QString tr_(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

// A wizard button: at least its designed size, wider when a translation
// needs it.
QPushButton *makeButton(const QString &objectName, const QString &text, int imageIndex,
                        QSize designSize)
{
    // The icon comes from the image collection by its index and is drawn at 16 x 16, whatever the
    // image's own size.
    auto *b = new QPushButton(collectionIcon(imageIndex), text);
    b->setObjectName(objectName);
    b->setIconSize(QSize(16, 16));
    b->setMinimumSize(designSize);
    return b;
}

// The row of wizard buttons at the foot of a page: `left` on the left,
// `right` on the right.
QWidget *buttonRow(QPushButton *left, QPushButton *right)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    if (left)
        layout->addWidget(left);
    // With a left button the item order is left, stretch, right; buildOptionsPage inserts Preview
    // at index 2, which lands between the stretch and Start and so stays at the right beside it.
    layout->addStretch(1);
    if (right)
        layout->addWidget(right);
    return row;
}

// One entry of the Upscale on menu: the value it stands for and its English caption, translated
// when the menu is built.
struct UpscaleOnEntry
{
    UpscaleOn where;
    const char *caption;
};
// Menu order. restoreOptions and runOptions use an action's place in m_upscaleOnActions as its
// index here, so the two line up only while every entry becomes one action, in this order.
const UpscaleOnEntry kUpscaleOnEntries[] = {
    {UpscaleOn::Automatic, "Automatic"},
    {UpscaleOn::GraphicsCard, "Graphics card"},
    {UpscaleOn::Processor, "Processor"},
};

// The Scale menu's factors, indexed the same way by m_scaleActions; a stored scale not listed here
// leaves every Scale action unchecked.
const int kScales[] = {2, 3, 4};

struct PrecisionEntry
{
    UpscalePrecision precision;
    const char *caption;
};
// Precision menu entries, indexed by m_precisionActions in the same order; Faster is the value the
// batch mode's int8 choice maps to.
const PrecisionEntry kPrecisionEntries[] = {
    {UpscalePrecision::Automatic, "Automatic"},
    {UpscalePrecision::Exact, "Exact"},
    {UpscalePrecision::Faster, "Faster (nearly exact)"},
};

struct CodecEntry
{
    VideoCodec codec;
    const char *caption;
};
// Codec box entries, which carry their enum value as item data. H.264 must stay at index 0,
// because that is the entry setEncoderSupport moves an unsupported choice to.
const CodecEntry kCodecEntries[] = {
    {VideoCodec::H264, "H.264 (plays everywhere)"},
    {VideoCodec::H265, "H.265 (smaller)"},
    {VideoCodec::AV1, "AV1 (smallest)"},
};

struct QualityEntry
{
    Quality quality;
    const char *caption;
};
// Quality box entries; like the codecs, they are looked up by item data, so their order only sets
// what the box shows.
const QualityEntry kQualityEntries[] = {
    {Quality::High, "High"},
    {Quality::Balanced, "Balanced"},
    {Quality::Small, "Small"},
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(identity().title);
    setWindowIcon(appIcon());
    setAcceptDrops(true);

    m_model = new VideoListModel(this);
    // The one adder that every path goes through: dialogs, drops and the command line all hand it
    // paths, and it fills m_model.
    m_adder = new VideoAdder(m_model, this);
    connect(m_adder, &VideoAdder::added, this, &MainWindow::updateVideoCount);
    // Each left-out path becomes one entry: its native path and, on the next line, why it is not a
    // file. The entries wait in m_leftOut for tellWhatWasLeftOut.
    connect(m_adder, &VideoAdder::rejected, this, [this](const QString &path, FileKind kind) {
        // Files of other types are passed over without a word, as ever.
        if (kind != FileKind::Regular && kind != FileKind::Missing)
            m_leftOut << QDir::toNativeSeparators(path) + QLatin1Char('\n') +
                             RunTexts().notAFileText(kind);
    });
    // The report comes on idle, so everything that one drop, dialog or folder scan left out is
    // shown in a single box.
    connect(m_adder, &VideoAdder::idle, this, &MainWindow::tellWhatWasLeftOut);

    // Needs m_adder, since Include Subfolders is wired to it, and must come before restoreOptions,
    // which checks the menu actions made here.
    buildMenus();

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pages = new QTabWidget(central);
    m_pages->setObjectName(QStringLiteral("pages"));
    // No caption yet: updateVideoCount, reached through clearList below, gives the tab its text
    // with the count.
    m_pages->addTab(buildVideosPage(), QString());
    m_pages->addTab(buildOptionsPage(), tr_("Options"));
    column->addWidget(m_pages, 1);
    // The current video's progress (with the speed and the time left as its
    // text), and under it, thin, the whole list's, shown during a run.
    m_videoProgress = new QProgressBar(central);
    m_videoProgress->setObjectName(QStringLiteral("videoProgress"));
    m_videoProgress->setFixedHeight(17);
    m_videoProgress->setTextVisible(false);
    // Holds a percentage of the current video, so 0 to 100.
    m_videoProgress->setRange(0, 100);
    m_videoProgress->setValue(0);
    column->addWidget(m_videoProgress);
    m_batchProgress = new QProgressBar(central);
    m_batchProgress->setObjectName(QStringLiteral("batchProgress"));
    m_batchProgress->setFixedHeight(6);
    m_batchProgress->setTextVisible(false);
    m_batchProgress->hide();
    column->addWidget(m_batchProgress);
    setCentralWidget(central);

    // The status bar: what is happening, and what the frames are enlarged on.
    auto *statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(true);
    m_statusText = new QLabel(statusBar);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    // A small explicit minimum together with the stretch: a long status is clipped in the bar
    // instead of widening the window.
    m_statusText->setMinimumWidth(50);
    statusBar->addWidget(m_statusText, 1);
    m_deviceText = new QLabel(statusBar);
    m_deviceText->setObjectName(QStringLiteral("deviceText"));
    // A permanent widget stays at the bar's right and is not covered by temporary status messages.
    statusBar->addPermanentWidget(m_deviceText);
    setStatusBar(statusBar);

    // Preview needs a video.
    connect(m_model, &VideoListModel::countChanged, this, [this](int count) {
        // The button and the list menu's entry both follow the count; previewVideo still checks
        // the count on its own.
        m_previewButton->setEnabled(count > 0);
        m_previewAction->setEnabled(count > 0);
    });

    // Comes after both pages exist, because it sets their boxes and buttons, and after buildMenus,
    // because it checks the menu actions.
    restoreOptions();
    m_pages->setCurrentIndex(0);
    // Empties the model and, through updateVideoCount, captions the first tab with the count, for
    // example "Videos [0]".
    clearList();

    // Client area of 478 x 421 at 96 dots per inch; Qt scales logical pixels
    // to the screen on its own, and the layouts widen it for long texts.
    resize(std::max(478, sizeHint().width()), 421 + menuBar()->sizeHint().height());
    centreOnScreen(this);

    // The command line is added once the event loop runs.
    QTimer::singleShot(1, this,
                       [this] { addPathsFromOutside(QCoreApplication::arguments().mid(1)); });
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr_("File"));
    connect(file->addAction(collectionIcon(ImgClear), tr_("Clear")), &QAction::triggered, this,
            &MainWindow::clearList);
    file->addSeparator();
    connect(file->addAction(collectionIcon(ImgAdd), tr_("Add Files...")), &QAction::triggered, this,
            &MainWindow::chooseFiles);
    connect(file->addAction(collectionIcon(ImgFolderAdd), tr_("Add Folder...")),
            &QAction::triggered, this, &MainWindow::chooseFolders);
    file->addSeparator();
    QAction *exit = file->addAction(collectionIcon(ImgExit), tr_("Exit"));
    exit->setObjectName(QStringLiteral("exitAction"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu *settings = menuBar()->addMenu(tr_("Settings"));
    m_includeSubfolders = settings->addAction(tr_("Include Subfolders"));
    m_includeSubfolders->setObjectName(QStringLiteral("includeSubfoldersAction"));
    m_includeSubfolders->setCheckable(true);
    // Checked before it is connected, so the adder is not told at start and keeps its own setting;
    // only later toggles reach setIncludeSubfolders.
    m_includeSubfolders->setChecked(true);
    connect(m_includeSubfolders, &QAction::toggled, m_adder, &VideoAdder::setIncludeSubfolders);
    QMenu *upscaleOn = settings->addMenu(tr_("Upscale on"));
    // An exclusive group: checking one action unchecks the others, so at most one Upscale on
    // choice is checked.
    auto *upscaleGroup = new QActionGroup(this);
    for (const UpscaleOnEntry &e : kUpscaleOnEntries) {
        QAction *a = upscaleOn->addAction(tr_(e.caption));
        a->setObjectName(QStringLiteral("upscaleOn") + upscaleOnSettingValue(e.where));
        a->setCheckable(true);
        a->setActionGroup(upscaleGroup);
        // Connected to triggered, which setChecked does not emit, not to toggled: the setChecked
        // calls in restoreOptions therefore store nothing.
        connect(a, &QAction::triggered, this, [this, where = e.where] { storeUpscaleOn(where); });
        m_upscaleOnActions.append(a);
    }
    QMenu *scale = settings->addMenu(tr_("Scale"));
    scale->setObjectName(QStringLiteral("scaleMenu"));
    auto *scaleGroup = new QActionGroup(this);
    for (int factor : kScales) {
        // The captions are the factor after a multiplication sign, such as ×3, and are not
        // translated.
        QAction *a = scale->addAction(QStringLiteral("\u00d7%1").arg(factor));
        a->setObjectName(QStringLiteral("scale%1").arg(factor));
        a->setCheckable(true);
        a->setActionGroup(scaleGroup);
        connect(a, &QAction::triggered, this, [this, factor] { storeScale(factor); });
        m_scaleActions.append(a);
    }
    // How exactly the processor computes; the graphics card has one way.
    QMenu *precision = settings->addMenu(tr_("Precision"));
    precision->setObjectName(QStringLiteral("precisionMenu"));
    auto *precisionGroup = new QActionGroup(this);
    for (const PrecisionEntry &e : kPrecisionEntries) {
        QAction *a = precision->addAction(tr_(e.caption));
        a->setObjectName(QStringLiteral("precision") + precisionSettingValue(e.precision));
        a->setCheckable(true);
        a->setActionGroup(precisionGroup);
        // Stored at once under Precision; runOptions reads the checked action, not the setting.
        connect(a, &QAction::triggered, this, [this, p = e.precision] {
            appSettings().writeString(kSettings, QStringLiteral("Precision"),
                                      precisionSettingValue(p));
        });
        m_precisionActions.append(a);
    }
    settings->addSeparator();
    QAction *reset = settings->addAction(tr_("Reset to Defaults..."));
    reset->setObjectName(QStringLiteral("resetAction"));
    connect(reset, &QAction::triggered, this, &MainWindow::resetToDefaults);

    QMenu *help = menuBar()->addMenu(tr_("Help"));
    QAction *onlineHelp = help->addAction(collectionIcon(ImgHelp), tr_("Online Help"));
    // F1 reaches the help from anywhere in the window, because the action lives in the menu bar.
    onlineHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(onlineHelp, &QAction::triggered, this, &MainWindow::openOnlineHelp);
    help->addSeparator();
    m_updateNotifications = help->addAction(tr_("Update Notifications"));
    m_updateNotifications->setObjectName(QStringLiteral("updateNotificationsAction"));
    m_updateNotifications->setCheckable(true);
    m_updateNotifications->setChecked(true);
    m_updateNotifications->setEnabled(false);
    help->addSeparator();
    QAction *language = help->addAction(collectionIcon(ImgFlag), tr_("Language..."));
    language->setObjectName(QStringLiteral("languageAction"));
    // These three only emit the window's signals; this class opens no box for them.
    connect(language, &QAction::triggered, this, &MainWindow::languageRequested);
    QAction *feedback = help->addAction(collectionIcon(ImgFeedback), tr_("Send Feedback..."));
    feedback->setObjectName(QStringLiteral("feedbackAction"));
    connect(feedback, &QAction::triggered, this, &MainWindow::feedbackRequested);
    QAction *about = help->addAction(collectionIcon(ImgAbout), tr_("About..."));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, this, &MainWindow::aboutRequested);

    // The list's context menu, made once and popped up by showListMenu at the cursor.
    m_listMenu = new QMenu(this);
    connect(m_listMenu->addAction(tr_("Open File")), &QAction::triggered, this,
            &MainWindow::openSelected);
    connect(m_listMenu->addAction(tr_("Properties")), &QAction::triggered, this,
            &MainWindow::showSelectedProperties);
    // Kept as a member so that the count handler can enable and disable it together with the
    // Preview button.
    m_previewAction = m_listMenu->addAction(namedIcon(QStringLiteral("preview")), tr_("Preview…"));
    m_previewAction->setObjectName(QStringLiteral("previewAction"));
    connect(m_previewAction, &QAction::triggered, this, &MainWindow::previewVideo);
    m_listMenu->addSeparator();
    connect(m_listMenu->addAction(collectionIcon(ImgDelete), tr_("Delete")), &QAction::triggered,
            this, &MainWindow::deleteSelected);
    connect(m_listMenu->addAction(collectionIcon(ImgClear), tr_("Clear")), &QAction::triggered,
            this, &MainWindow::clearList);
}

QWidget *MainWindow::buildVideosPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 1, 4, 0);
    layout->setSpacing(0);

    m_addFilesButton =
        makeButton(QStringLiteral("addFilesButton"), tr_("Add Files..."), ImgAdd, QSize(180, 29));
    m_addFolderButton = makeButton(QStringLiteral("addFolderButton"), tr_("Add Folder..."),
                                   ImgFolderAdd, QSize(180, 29));
    auto *topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 3);
    topRow->setSpacing(0);
    topRow->addWidget(m_addFilesButton);
    topRow->addWidget(m_addFolderButton);
    topRow->addStretch(1);
    layout->addLayout(topRow);
    connect(m_addFilesButton, &QPushButton::clicked, this, &MainWindow::chooseFiles);
    connect(m_addFolderButton, &QPushButton::clicked, this, &MainWindow::chooseFolders);

    m_videoView = new QTableView(page);
    m_videoView->setObjectName(QStringLiteral("videoView"));
    // The view shows m_model directly; its rows are the list indexes that selectedRows returns.
    m_videoView->setModel(m_model);
    m_videoView->setItemDelegate(new VideoListDelegate(m_videoView));
    m_videoView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Shift and Ctrl extend the selection, so rows can be selected in any order; selectedRows
    // sorts them.
    m_videoView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_videoView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_videoView->setShowGrid(true);
    m_videoView->setWordWrap(false);
    // A long path loses its beginning, not the file's name.
    m_videoView->setTextElideMode(Qt::ElideLeft);
    // With the custom policy, the view only emits customContextMenuRequested, and showListMenu
    // pops up m_listMenu.
    m_videoView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_videoView->verticalHeader()->setVisible(false);
    // Every row has the same height, so the view never measures rows.
    m_videoView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed row height: the font's line height plus 6 pixels of padding, for example 16 + 6 = 22.
    m_videoView->verticalHeader()->setDefaultSectionSize(m_videoView->fontMetrics().height() + 6);
    QHeaderView *header = m_videoView->horizontalHeader();
    // Only the Filename column takes the spare width; Size and Status keep the widths set below
    // when the window is resized.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    // The captions are set on the model so that they follow the language; the widths below measure
    // these same texts.
    m_model->setHeaders({tr_("Filename"), tr_("Size (bytes)"), tr_("Status")});
    // Size and Status are as wide as their captions need, at least as designed.
    const QFontMetrics fm(header->font());
    // The 24 pixels beyond the caption leave room for the header's padding; a caption 140 pixels
    // wide gives max(150, 164) = 164.
    header->resizeSection(1, std::max(150, fm.horizontalAdvance(tr_("Size (bytes)")) + 24));
    // Status: as wide as the longest status a row can show in this language.
    int statusWidth = fm.horizontalAdvance(tr_("Status")) + 24;
    // Row texts are measured in the view's font, and the header caption in the header's font.
    const QFontMetrics rows(m_videoView->font());
    // The percentage statuses are measured with 100 filled in, the widest number, so "Upscaling %1
    // %" is measured as "Upscaling 100 %".
    for (const char *text :
         {"Decoding %1 %", "Upscaling %1 %", "Encoding %1 %", "Resuming at %1 %"})
        statusWidth = std::max(statusWidth, rows.horizontalAdvance(tr_(text).arg(100)) + 16);
    // The plain statuses carry no number; 16 pixels are added as the cell's margin.
    for (const char *text : {"Completed", "Failed", "Aborted", "Processing...", "Joining...",
                             "Placing...", "Already enlarged", "Skipped"})
        statusWidth = std::max(statusWidth, rows.horizontalAdvance(tr_(text)) + 16);
    // Never narrower than 100 pixels, however short every status is in this language.
    header->resizeSection(2, std::max(100, statusWidth));
    header->setHighlightSections(false);
    m_videoView->setIconSize(QSize(16, 16));
    // The filter catches Delete and Ctrl+A on the list; see eventFilter.
    m_videoView->installEventFilter(this);
    connect(m_videoView, &QTableView::customContextMenuRequested, this, &MainWindow::showListMenu);
    // Goes through openSelected, which opens the topmost selected row.
    connect(m_videoView, &QTableView::doubleClicked, this, [this] { openSelected(); });
    layout->addWidget(m_videoView, 1);

    m_nextButton = makeButton(QStringLiteral("nextButton"), tr_("Next"), ImgNext, QSize(134, 29));
    m_nextButton->setLayoutDirection(Qt::RightToLeft); // picture right of the caption
    connect(m_nextButton, &QPushButton::clicked, this, &MainWindow::goToOptions);
    // The first page has no Back button: its row gets only Next, on the right.
    layout->addWidget(buttonRow(nullptr, m_nextButton));
    return page;
}

QWidget *MainWindow::buildOptionsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 4, 0);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // As designed: captions 105 wide, the boxes 214, then Browse.
    grid->setColumnMinimumWidth(0, 97);
    grid->setColumnMinimumWidth(1, 214);
    // Column 3 takes the spare width, so the boxes and Browse keep their sizes at the left.
    grid->setColumnStretch(3, 1);

    auto *actionLabel = new QLabel(tr_("Action:"));
    m_actionBox = new QComboBox;
    m_actionBox->setObjectName(QStringLiteral("actionBox"));
    // The entries carry what they mean; their captions are only shown.
    m_actionBox->addItem(tr_("Resize Original"), int(ResultAction::ResizeOriginal));
    m_actionBox->addItem(tr_("Resize and Create Copies"), int(ResultAction::CreateCopies));
    // Create Copies until restoreOptions sets the stored action.
    m_actionBox->setCurrentIndex(1);
    actionLabel->setBuddy(m_actionBox);

    auto *destinationLabel = new QLabel(tr_("Destination:"));
    m_destinationBox = new QComboBox;
    m_destinationBox->setObjectName(QStringLiteral("destinationBox"));
    // Editable so that a folder can be typed; NoInsert keeps typed text out of the list, so item 0
    // stays the only entry that runOptions compares with.
    m_destinationBox->setEditable(true);
    m_destinationBox->setInsertPolicy(QComboBox::NoInsert);
    m_destinationBox->addItem(tr_("Same Folder as Original"));
    m_destinationBox->setCurrentIndex(0);
    // Disabled, like Browse, until the action is Create Copies; restoreOptions and the switch
    // methods set both.
    m_destinationBox->setEnabled(false);
    destinationLabel->setBuddy(m_destinationBox);
    m_browseButton =
        makeButton(QStringLiteral("browseButton"), tr_("Browse..."), ImgFolder, QSize(134, 25));
    m_browseButton->setEnabled(false);

    m_originalsLabel = new QLabel(tr_("Original Files:"));
    m_originalsLabel->setObjectName(QStringLiteral("originalsLabel"));
    m_recycleBinOption = new QRadioButton(tr_("Send to Recycle Bin"));
    m_recycleBinOption->setObjectName(QStringLiteral("recycleBinOption"));
    // Both choices get the same parent through the page's layout, so Qt lets only one of them be
    // checked.
    m_recycleBinOption->setChecked(true);
    m_deletePermanentlyOption = new QRadioButton(tr_("Delete permanently"));
    m_deletePermanentlyOption->setObjectName(QStringLiteral("deletePermanentlyOption"));
    auto *originals = new QVBoxLayout;
    originals->setSpacing(4);
    originals->addWidget(m_recycleBinOption);
    originals->addWidget(m_deletePermanentlyOption);

    grid->addWidget(actionLabel, 0, 0);
    grid->addWidget(m_actionBox, 0, 1);
    grid->addWidget(destinationLabel, 1, 0);
    grid->addWidget(m_destinationBox, 1, 1);
    grid->addWidget(m_browseButton, 1, 2);
    // Top-aligned so the caption stays on the first choice's line, not between the two.
    grid->addWidget(m_originalsLabel, 2, 0, Qt::AlignTop);
    grid->addLayout(originals, 2, 1);

    auto *codecLabel = new QLabel(tr_("Video codec:"));
    m_codecBox = new QComboBox;
    m_codecBox->setObjectName(QStringLiteral("codecBox"));
    // Item data holds the enum value; runOptions, restoreOptions and setEncoderSupport go by it,
    // not by the caption.
    for (const CodecEntry &e : kCodecEntries)
        m_codecBox->addItem(tr_(e.caption), int(e.codec));
    codecLabel->setBuddy(m_codecBox);
    auto *qualityLabel = new QLabel(tr_("Quality:"));
    m_qualityBox = new QComboBox;
    m_qualityBox->setObjectName(QStringLiteral("qualityBox"));
    for (const QualityEntry &e : kQualityEntries)
        m_qualityBox->addItem(tr_(e.caption), int(e.quality));
    qualityLabel->setBuddy(m_qualityBox);
    auto *deinterlaceLabel = new QLabel(tr_("Deinterlace:"));
    m_deinterlaceBox = new QComboBox;
    m_deinterlaceBox->setObjectName(QStringLiteral("deinterlaceBox"));
    m_deinterlaceBox->addItem(tr_("Automatic"), int(Deinterlace::Automatic));
    m_deinterlaceBox->addItem(tr_("Off"), int(Deinterlace::Off));
    m_deinterlaceBox->setToolTip(
        tr_("Automatic: telecined film (DVD, broadcast) is returned to its own frames, and "
            "interlaced video gets one frame per field. Off: every frame is enlarged as it is "
            "stored."));
    deinterlaceLabel->setBuddy(m_deinterlaceBox);
    grid->addWidget(codecLabel, 3, 0);
    grid->addWidget(m_codecBox, 3, 1);
    grid->addWidget(qualityLabel, 4, 0);
    grid->addWidget(m_qualityBox, 4, 1);
    grid->addWidget(deinterlaceLabel, 5, 0);
    grid->addWidget(m_deinterlaceBox, 5, 1);
    // The caption stays level with the first choice's text.
    m_originalsLabel->setMinimumHeight(m_recycleBinOption->sizeHint().height());
    layout->addLayout(grid);
    layout->addStretch(1);

    m_backButton =
        makeButton(QStringLiteral("backButton"), tr_("Back"), ImgPrevious, QSize(134, 29));
    m_startButton =
        makeButton(QStringLiteral("startButton"), tr_("Start"), ImgTickButton, QSize(134, 29));
    // Made by hand, not by makeButton, because its picture is a named icon, not one from the image
    // collection.
    m_previewButton = new QPushButton(namedIcon(QStringLiteral("preview")), tr_("Preview…"));
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    m_previewButton->setIconSize(QSize(16, 16));
    m_previewButton->setMinimumSize(QSize(134, 29));
    connect(m_previewButton, &QPushButton::clicked, this, &MainWindow::previewVideo);
    QWidget *row = buttonRow(m_backButton, m_startButton);
    // Beside Start: the look at one frame comes before the run.
    static_cast<QHBoxLayout *>(row->layout())->insertWidget(2, m_previewButton);
    layout->addWidget(row);

    connect(m_backButton, &QPushButton::clicked, this, &MainWindow::goToVideos);
    connect(m_browseButton, &QPushButton::clicked, this, &MainWindow::browseDestination);
    // activated is emitted only for the user's choice, not for setCurrentIndex, so restoring
    // options stores nothing.
    connect(m_actionBox, &QComboBox::activated, this, [this] { actionChosen(); });
    // Only the user's edits and choices are stored, not the program's own.
    connect(m_destinationBox->lineEdit(), &QLineEdit::textEdited, this,
            &MainWindow::storeDestination);
    // Picking from the list stores the box's text as it then stands.
    connect(m_destinationBox, &QComboBox::activated, this,
            [this] { storeDestination(m_destinationBox->currentText()); });
    // Connected to clicked, which the exclusive partner's automatic uncheck does not emit, so one
    // click writes one value.
    connect(m_recycleBinOption, &QRadioButton::clicked, this, [] {
        appSettings().writeString(kSettings, QStringLiteral("OriginalFiles"),
                                  QStringLiteral("SendToRecycleBin"));
    });
    connect(m_deletePermanentlyOption, &QRadioButton::clicked, this, [] {
        appSettings().writeString(kSettings, QStringLiteral("OriginalFiles"),
                                  QStringLiteral("DeletePermanently"));
    });
    connect(m_codecBox, &QComboBox::activated, this, [this] {
        // The item data turns back into the enum, and videoCodecName gives the text stored under
        // VideoCodec.
        appSettings().writeString(kSettings, QStringLiteral("VideoCodec"),
                                  videoCodecName(VideoCodec(m_codecBox->currentData().toInt())));
    });
    connect(m_qualityBox, &QComboBox::activated, this, [this] {
        appSettings().writeString(kSettings, QStringLiteral("Quality"),
                                  qualityName(Quality(m_qualityBox->currentData().toInt())));
    });
    connect(m_deinterlaceBox, &QComboBox::activated, this, [this] {
        appSettings().writeString(
            kSettings, QStringLiteral("Deinterlace"),
            deinterlaceSettingValue(Deinterlace(m_deinterlaceBox->currentData().toInt())));
    });
    return page;
}

void MainWindow::restoreOptions()
{
    // Reads the settings once; from then on the widgets hold the options, and each user change
    // writes its own key.
    const RunOptions stored = readStoredOptions(appSettings());
    const bool resizeOriginal = stored.action == ResultAction::ResizeOriginal;
    // Index 0 is Resize Original and index 1 is Create Copies, as added in buildOptionsPage.
    // setCurrentIndex does not emit activated, so actionChosen and its write do not run here.
    m_actionBox->setCurrentIndex(resizeOriginal ? 0 : 1);
    m_destinationBox->setEnabled(!resizeOriginal);
    m_browseButton->setEnabled(!resizeOriginal);
    // The originals choice only matters when the original is replaced, so it is shown only then.
    m_originalsLabel->setVisible(resizeOriginal);
    m_recycleBinOption->setVisible(resizeOriginal);
    m_deletePermanentlyOption->setVisible(resizeOriginal);

    // With sameFolder, the box keeps showing item 0, which runOptions reads as the same folder.
    if (!stored.sameFolder)
        m_destinationBox->setEditText(stored.destination);

    if (!stored.sendToRecycleBin) {
        // Checking it runs its click behaviour, which stores the same value.
        m_deletePermanentlyOption->click();
    }

    // A stored value missing from the table falls back to entry 0, Automatic, so one Upscale on
    // action is checked in every case.
    int chosen = 0;
    for (int i = 0; i < m_upscaleOnActions.size(); ++i) {
        if (kUpscaleOnEntries[i].where == stored.upscaleOn)
            chosen = i;
    }
    m_upscaleOnActions.at(chosen)->setChecked(true);
    // A stored scale outside 2, 3 and 4 leaves every action unchecked, and runOptions then leaves
    // RunOptions' own scale in place.
    for (int i = 0; i < m_scaleActions.size(); ++i)
        m_scaleActions.at(i)->setChecked(kScales[i] == stored.scale);
    // Each precision action is checked only if it matches; an unknown stored value leaves none of
    // them checked.
    for (int i = 0; i < m_precisionActions.size(); ++i)
        m_precisionActions.at(i)->setChecked(kPrecisionEntries[i].precision == stored.precision);
    // The boxes are set by item data, so a stored codec is found wherever its entry sits.
    m_codecBox->setCurrentIndex(m_codecBox->findData(int(stored.codec)));
    m_qualityBox->setCurrentIndex(m_qualityBox->findData(int(stored.quality)));
    m_deinterlaceBox->setCurrentIndex(m_deinterlaceBox->findData(int(stored.deinterlace)));
}

RunOptions MainWindow::runOptions() const
{
    RunOptions o;
    // Every value comes from the widgets, not from the settings file, so a run uses what the
    // window shows.
    o.action = ResultAction(m_actionBox->currentData().toInt());
    // The box is editable: it means the entry only while it shows the entry.
    o.sameFolder = m_destinationBox->currentText() == m_destinationBox->itemText(0);
    // The destination is left empty for the same folder; otherwise it is taken as typed, with no
    // check here.
    o.destination = o.sameFolder ? QString() : m_destinationBox->currentText();
    o.sendToRecycleBin = m_recycleBinOption->isChecked();
    // The groups are exclusive, so at most one action matches; with none checked, the RunOptions
    // default stays.
    for (int i = 0; i < m_upscaleOnActions.size(); ++i) {
        if (m_upscaleOnActions.at(i)->isChecked())
            o.upscaleOn = kUpscaleOnEntries[i].where;
    }
    for (int i = 0; i < m_scaleActions.size(); ++i) {
        if (m_scaleActions.at(i)->isChecked())
            o.scale = kScales[i];
    }
    for (int i = 0; i < m_precisionActions.size(); ++i) {
        if (m_precisionActions.at(i)->isChecked())
            o.precision = kPrecisionEntries[i].precision;
    }
    o.codec = VideoCodec(m_codecBox->currentData().toInt());
    o.quality = Quality(m_qualityBox->currentData().toInt());
    o.deinterlace = Deinterlace(m_deinterlaceBox->currentData().toInt());
    return o;
}

void MainWindow::setEncoderSupport(const EncoderSupport &support)
{
    // A codec the tools' ffmpeg cannot encode stays in the list, greyed, and
    // says why; a stored choice of it falls back to H.264.
    auto *items = qobject_cast<QStandardItemModel *>(m_codecBox->model());
    // Every entry is visited, so a codec that becomes supported again is enabled and its tooltip
    // cleared.
    for (int i = 0; i < m_codecBox->count(); ++i) {
        const VideoCodec codec = VideoCodec(m_codecBox->itemData(i).toInt());
        const bool has = support.has(codec);
        if (QStandardItem *item = items ? items->item(i) : nullptr) {
            item->setEnabled(has);
            item->setToolTip(has ? QString()
                                 : tr_("The ffmpeg in the tools folder has no encoder for %1.")
                                       .arg(videoCodecName(codec)));
        }
        // setCurrentIndex does not emit activated, so the stored codec in the settings is left as
        // it was. For example, a current AV1 that the tools cannot encode makes the box show index
        // 0, H.264.
        if (!has && m_codecBox->currentIndex() == i && i != 0)
            m_codecBox->setCurrentIndex(0);
    }
}

RunControls MainWindow::runControls()
{
    // The widgets that a run updates, handed out as pointers; the window keeps owning them.
    return RunControls{this,         m_startButton,    m_statusText,
                       m_deviceText, m_videoProgress,  m_batchProgress,
                       m_pages,      m_destinationBox, m_model};
}

void MainWindow::setLanguageFile(const QString &fileName)
{
    // Only stores the file name under LanguageFile; no language is loaded here.
    appSettings().writeString(kSettings, QStringLiteral("LanguageFile"), fileName);
}

void MainWindow::actionChosen()
{
    // Reads the meaning from item data, so the captions' language does not matter.
    if (ResultAction(m_actionBox->currentData().toInt()) == ResultAction::ResizeOriginal)
        switchToResizeOriginal();
    else
        switchToCreateCopies();
}

void MainWindow::switchToCreateCopies()
{
    // Copies need a destination, so the destination box and Browse come on and the originals
    // choice is hidden.
    m_destinationBox->setEnabled(true);
    m_browseButton->setEnabled(true);
    m_originalsLabel->hide();
    m_recycleBinOption->hide();
    m_deletePermanentlyOption->hide();
    // The choice is stored as soon as it is made, like the other options.
    appSettings().writeString(kSettings, QStringLiteral("Action"), QStringLiteral("CreateCopies"));
}

void MainWindow::switchToResizeOriginal()
{
    // The original's own place is the destination, so the box and Browse are off and the originals
    // choice is shown.
    m_destinationBox->setEnabled(false);
    m_browseButton->setEnabled(false);
    m_originalsLabel->show();
    m_recycleBinOption->show();
    m_deletePermanentlyOption->show();
    appSettings().writeString(kSettings, QStringLiteral("Action"),
                              QStringLiteral("ResizeOriginal"));
}

void MainWindow::storeDestination(const QString &text)
{
    // Stored as given, empty or not; no folder is checked or made here.
    appSettings().writeString(kSettings, QStringLiteral("Destination"), text);
}

void MainWindow::storeUpscaleOn(UpscaleOn where)
{
    appSettings().writeString(kSettings, QStringLiteral("UpscaleOn"), upscaleOnSettingValue(where));
}

void MainWindow::storeScale(int scale)
{
    appSettings().writeString(kSettings, QStringLiteral("Scale"), QString::number(scale));
}

QStringList MainWindow::pickFolders(bool multiple)
{
    FileDialogRequest r;
    r.kind = FileDialogRequest::PickFolders;
    r.title = tr_("Select folder:");
    r.okLabel = tr_("Select");
    // Starts where the last pick ended; when several folders are chosen, only the first is
    // remembered.
    r.startFolder = m_lastFolder;
    r.multiple = multiple;
    const QStringList chosen = FileDialogs::pickFolders(this, r);
    if (!chosen.isEmpty())
        m_lastFolder = chosen.first();
    return chosen;
}

void MainWindow::browseDestination()
{
    const QStringList chosen = pickFolders(false);
    // A cancelled dialog gives an empty list, and an empty path is treated the same way.
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString folder = QDir::toNativeSeparators(chosen.first());
    // setEditText emits neither textEdited nor activated, so the folder is stored explicitly on
    // the next line.
    m_destinationBox->setEditText(folder);
    storeDestination(folder);
}

void MainWindow::chooseFiles()
{
    FileDialogRequest r;
    r.kind = FileDialogRequest::OpenFiles;
    // Qt's dialogs take patterns separated by blanks, and "*.*" would hide
    // files without an extension here, so the patterns are written for it.
    QString all = tr_("All Files (*.*)");
    // For example, "All Files (*.*)", or a translation that keeps that pattern, becomes "All Files
    // (*)"; a translation that writes the pattern differently is left alone.
    all.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    // Every type the list takes, in small letters and in capitals: the
    // desktop's own dialog may compare letter case.
    QStringList patterns;
    for (const QString &extension : videoExtensions())
        patterns << QStringLiteral("*.") + extension;
    for (const QString &extension : videoExtensions())
        patterns << QStringLiteral("*.") + extension.toUpper();
    r.filters = {tr_("Video Files") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                     QLatin1Char(')'),
                 all};
    // mp4 is the suffix the dialog may add to a typed name that has none.
    r.defaultSuffix = QStringLiteral("mp4");
    r.multiple = true;
    // Nothing is added when the dialog is cancelled.
    const QStringList files = FileDialogs::openFiles(this, r);
    if (!files.isEmpty())
        m_adder->addFiles(files);
}

void MainWindow::chooseFolders()
{
    // A cancelled dialog gives no folders; each chosen folder is handed to the adder separately.
    for (const QString &folder : pickFolders(true))
        m_adder->addFolder(folder);
}

void MainWindow::goToOptions()
{
    // Next needs a video: with an empty list it beeps and stays on this page.
    if (m_model->count() > 0)
        m_pages->setCurrentIndex(1);
    else
        beep();
}

void MainWindow::goToVideos()
{
    m_pages->setCurrentIndex(0);
}

void MainWindow::openOnlineHelp()
{
    // The product name in small letters, with hyphens for spaces, forms the help path; "My Tool"
    // would give /help/my-tool/.
    QString product = identity().product.toLower();
    product.replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString address = QStringLiteral("https://") + QStringLiteral(FRAMELOOM_SERVICE_HOST) +
                            QStringLiteral("/help/") + product + QLatin1Char('/');
    (void)Shell::openUrl(QUrl(address));
}

void MainWindow::resetToDefaults()
{
    // Nothing happens unless the user agrees to the restart.
    if (!askToRestart(this))
        return;
    // The file is removed before the new instance starts, so that instance finds no settings file;
    // then this one quits.
    QFile::remove(dataFolder() + QStringLiteral("settings.ini"));
    (void)Shell::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::quit();
}

void MainWindow::addPathsFromOutside(const QStringList &paths)
{
    // Files and folders may be mixed; the adder sorts them out and reports what it rejects.
    m_adder->addPaths(paths);
}

void MainWindow::tellWhatWasLeftOut()
{
    if (m_leftOut.isEmpty())
        return;
    // A long list is cut short: the box must fit on the screen.
    constexpr int kShown = 10;
    // Of 13 entries, the first 10 are shown, then a line "..." stands for the other three.
    QStringList shown = m_leftOut.mid(0, kShown);
    if (m_leftOut.size() > kShown)
        shown << QStringLiteral("...");
    // Emptied before the box is shown, so the next idle reports only newer rejections.
    m_leftOut.clear();
    // Shown without waiting: the adding (and whatever comes next) goes on.
    MessageBoxes::show(this, {MsgIcon::Warning,
                              tr_("WARNING"),
                              tr_("Not added, as only files can be enlarged:") +
                                  QStringLiteral("\n\n") + shown.join(QStringLiteral("\n\n")),
                              {},
                              0,
                              0});
}

void MainWindow::updateVideoCount()
{
    // The count goes in brackets after the translated caption, for example "Videos [3]".
    m_pages->setTabText(0, tr_("Videos") + QStringLiteral(" [%1]").arg(m_model->count()));
}

QList<int> MainWindow::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : m_videoView->selectionModel()->selectedRows())
        rows.append(i.row());
    // Selection order follows the clicks; once sorted, the topmost row comes first, which the
    // open, properties and preview actions use.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::clearList()
{
    if (m_model->isRunActive()) {
        beep(); // the run addresses its videos by their place in the list
        return;
    }
    m_model->clear();
    m_videoView->clearSelection();
    updateVideoCount();
}

void MainWindow::deleteSelected()
{
    // Refused during a run for the same reason as clearList.
    if (m_model->isRunActive()) {
        beep();
        return;
    }
    // The rows are passed sorted ascending, for example [2, 5], and the selection is cleared
    // afterwards.
    m_model->deleteRows(selectedRows());
    m_videoView->clearSelection();
    updateVideoCount();
}

void MainWindow::openSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    (void)Shell::openPath(m_model->name(rows.first()));
}

void MainWindow::showSelectedProperties()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    const QString path = m_model->name(rows.first());
    // When the shell cannot show its own properties, the program's dialog shows them instead.
    if (!Shell::showProperties(path))
        showPropertiesDialog(this, path);
}

void MainWindow::previewVideo()
{
    if (m_model->count() == 0)
        return;
    if (m_model->isRunActive()) {
        // Measured beside a run, the frame's time says nothing, and the
        // run slows down.
        beep();
        return;
    }
    const QList<int> rows = selectedRows();
    // With nothing selected, the first video is previewed; the window only emits the path and
    // shows nothing itself.
    emit previewRequested(m_model->name(rows.isEmpty() ? 0 : rows.first()));
}

void MainWindow::showListMenu(const QPoint &pos)
{
    // The request's position is relative to the view's viewport, so it is mapped from there to the
    // screen.
    m_listMenu->popup(m_videoView->viewport()->mapToGlobal(pos));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses on the list itself are handled here; everything else goes to QMainWindow.
    if (watched == m_videoView && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete)
            deleteSelected(); // and the key goes on to the list as usual
        // Only Shift, Ctrl and Alt count; Meta and the keypad flag are masked off, so Ctrl+Meta+A
        // still counts as Ctrl+A.
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (key->key() == Qt::Key_A) {
            if (mods == Qt::ControlModifier) {
                m_videoView->selectAll();
                // Consumed, so the view does not handle Ctrl+A a second time.
                return true;
            }
            if (mods & Qt::ControlModifier)
                return true; // Ctrl with Shift or Alt selects nothing
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag that carries URLs is accepted; URLs that are not local files are sorted out on the
    // drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    QStringList paths;
    // Only local files are kept, with native separators; other URLs are dropped without a word.
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    }
    event->acceptProposedAction();
    m_adder->addPaths(paths);
    // Switches back to the Videos page, so the user sees the list grow even after dropping onto
    // the Options page.
    m_pages->setCurrentIndex(0);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Folder scans stop first; then closing lets the owner act before the window closes, since the
    // event is not ignored here.
    m_adder->abortScans();
    emit closing();
    QMainWindow::closeEvent(event);
}

} // namespace fl
