/*
 * Main window of the video enlarger, with two tab pages: a video list filled by buttons, menus,
 * drag and drop or the command line, and an options page for the action, destination and handling
 * of originals. The list lives in a VideoListModel that a VideoAdder fills, and the first tab's
 * title follows its row count. Each option the user changes is written at once to [Settings] in
 * settings.ini, and restoreOptions reads them back at creation. The Help menu's Language, Feedback
 * and About entries only emit signals for others to handle. A 1 ms single-shot timer adds the
 * command-line paths once the event loop runs.
 */
#include "app/tappform.h"

#include "app/datafolder.h"
#include "app/identity.h"
#include "app/inisettings.h"
#include "app/propertiesdialog.h"
#include "localisation/catalogue.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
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
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace fl {
namespace {

// The section that every key written by this window goes under.
const QString kSettings = QStringLiteral("Settings");

// Takes the English text as UTF-8 and returns its translation from the catalogue.
QString tr_(const char *english)
{
    return TranslateText(QString::fromUtf8(english));
}

// The button gets a fixed w by h size and a 16 by 16 icon taken from the image collection by
// index.
QPushButton *makeButton(QWidget *parent, const QString &text, int imageIndex, int w, int h)
{
    auto *b = new QPushButton(text, parent);
    b->setIcon(collectionIcon(imageIndex));
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(w, h);
    return b;
}

} // namespace

TAppForm::TAppForm(QWidget *parent) : QMainWindow(parent)
{
    FormCreate();
}

TAppForm::~TAppForm() = default;

// The model and the adder must exist before buildMenus, which passes the Include Subfolders check
// to the adder. restoreOptions needs the options page built first.
void TAppForm::FormCreate()
{
    setWindowTitle(identity().AppTitle);
    setWindowIcon(appIcon());
    setAcceptDrops(true);

    m_model = new VideoListModel(this);
    m_adder = new VideoAdder(m_model, this);
    // Paths the adder adds, such as those from folder scans, update the tab count through this
    // signal.
    connect(m_adder, &VideoAdder::added, this, &TAppForm::KacItemVarGuncelle);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageControl1 = new QTabWidget(central);
    PageControl1->setDocumentMode(false);
    auto *tab1 = new QWidget;
    auto *tab2 = new QWidget;
    PageControl1->addTab(tab1, QString());
    PageControl1->addTab(tab2, QString());
    column->addWidget(PageControl1, 1);
    ProgressBar1 = new QProgressBar(central);
    ProgressBar1->setFixedHeight(17);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    column->addWidget(ProgressBar1);
    setCentralWidget(central);

    // The status bar sits below the progress bar; its one panel reaches to
    // the right edge.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(true);
    StatusPanel = new QLabel(StatusBar1);
    StatusPanel->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanel, 1);
    setStatusBar(StatusBar1);

    // The menus come before the pages. Their lambdas use ButtonFiles and ButtonFolder only when
    // triggered, by which time buildVideosPage has created them.
    buildMenus();
    buildVideosPage(tab1);
    buildOptionsPage(tab2);
    PageControl1->setTabText(1, tr_("Options"));

    restoreOptions();
    PageControl1->setCurrentIndex(0);
    // Run at creation so that the first tab already reads "Videos [0]".
    Clear1Click();

    // Client area of 478 x 421 at 96 dots per inch; Qt scales logical pixels
    // to the screen on its own.
    resize(478, 421 + menuBar()->sizeHint().height());
    centreOnScreen(this);

    // The command line is added once the event loop runs.
    TimerParam = new QTimer(this);
    // The handler stops the timer itself, so it fires once even though it is single-shot already.
    TimerParam->setInterval(1);
    TimerParam->setSingleShot(true);
    connect(TimerParam, &QTimer::timeout, this, &TAppForm::TimerParamTimer);
    TimerParam->start();
}

void TAppForm::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr_("File"));
    QAction *clear2 = file->addAction(collectionIcon(ImgClear), tr_("Clear"));
    connect(clear2, &QAction::triggered, this, &TAppForm::Clear1Click);
    file->addSeparator();
    QAction *addFiles = file->addAction(collectionIcon(ImgAdd), tr_("Add Files..."));
    // The menu entries click the page's buttons, so both ways run the same handler.
    connect(addFiles, &QAction::triggered, this, [this] { ButtonFiles->click(); });
    QAction *addFolder = file->addAction(collectionIcon(ImgFolderAdd), tr_("Add Folder..."));
    connect(addFolder, &QAction::triggered, this, [this] { ButtonFolder->click(); });
    file->addSeparator();
    QAction *exit = file->addAction(collectionIcon(ImgExit), tr_("Exit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu *settings = menuBar()->addMenu(tr_("Settings"));
    IncludeSubfolders1 = settings->addAction(tr_("Include Subfolders"));
    IncludeSubfolders1->setCheckable(true);
    // Checked by default on every start; this window never stores the check.
    IncludeSubfolders1->setChecked(true);
    settings->addSeparator();
    QAction *reset = settings->addAction(tr_("Reset to Defaults..."));
    connect(reset, &QAction::triggered, this, &TAppForm::ResetToDefaultsClick);
    // The adder asks for the check through this function each time, so toggling it applies to the
    // next folder added.
    m_adder->setIncludeSubfolders([this] { return IncludeSubfolders1->isChecked(); });

    QMenu *help = menuBar()->addMenu(tr_("Help"));
    QAction *help2 = help->addAction(collectionIcon(ImgHelp), tr_("Online Help"));
    help2->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help2, &QAction::triggered, this, &TAppForm::Help2Click);
    help->addSeparator();
    // Shown checked and disabled; nothing in this window enables it.
    UpdateNotifications1 = help->addAction(tr_("Update Notifications"));
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    UpdateNotifications1->setEnabled(false);
    help->addSeparator();
    // These three only emit signals; the windows are made by whoever connects to them.
    Language1 = help->addAction(collectionIcon(ImgFlag), tr_("Language..."));
    connect(Language1, &QAction::triggered, this, &TAppForm::languageRequested);
    SendFeedback1 = help->addAction(collectionIcon(ImgFeedback), tr_("Send Feedback..."));
    connect(SendFeedback1, &QAction::triggered, this, &TAppForm::feedbackRequested);
    About1 = help->addAction(collectionIcon(ImgAbout), tr_("About..."));
    connect(About1, &QAction::triggered, this, &TAppForm::aboutRequested);

    // The list's context menu. Each of its entries works on the current selection, not on the row
    // under the cursor.
    m_listMenu = new QMenu(this);
    connect(m_listMenu->addAction(tr_("Open File")), &QAction::triggered, this,
            &TAppForm::Open1Click);
    connect(m_listMenu->addAction(tr_("Properties")), &QAction::triggered, this,
            &TAppForm::Properties1Click);
    m_listMenu->addSeparator();
    connect(m_listMenu->addAction(collectionIcon(ImgDelete), tr_("Delete")), &QAction::triggered,
            this, &TAppForm::Delete1Click);
    connect(m_listMenu->addAction(collectionIcon(ImgClear), tr_("Clear")), &QAction::triggered,
            this, &TAppForm::Clear1Click);
}

void TAppForm::buildVideosPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(0);

    auto *top = new QWidget(page);
    top->setFixedHeight(33);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(2, 1, 0, 3);
    topRow->setSpacing(0);
    ButtonFiles = makeButton(top, tr_("Add Files..."), ImgAdd, 180, 29);
    ButtonFolder = makeButton(top, tr_("Add Folder..."), ImgFolderAdd, 180, 29);
    topRow->addWidget(ButtonFiles);
    topRow->addWidget(ButtonFolder);
    topRow->addStretch(1);
    connect(ButtonFiles, &QPushButton::clicked, this, &TAppForm::ButtonFilesClick);
    connect(ButtonFolder, &QPushButton::clicked, this, &TAppForm::ButtonFolderClick);
    layout->addWidget(top);

    ListView1 = new QTableView(page);
    ListView1->setModel(m_model);
    // Whole rows are selected and several at once, with Shift and Ctrl; cells cannot be edited.
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->setWordWrap(false);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->verticalHeader()->setVisible(false);
    // Every row has the same height, so the view never measures rows.
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font height plus 6 pixels, so a 16-pixel font gives 22-pixel rows.
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 6);
    // Column 0 takes the width left over after the fixed 150-pixel size column and 100-pixel
    // status column.
    ListView1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListView1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    ListView1->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    ListView1->horizontalHeader()->resizeSection(1, 150);
    ListView1->horizontalHeader()->resizeSection(2, 100);
    ListView1->horizontalHeader()->setHighlightSections(false);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->installEventFilter(this);
    m_model->setHeaders({tr_("Filename"), tr_("Size (bytes)"), tr_("Status")});
    connect(ListView1, &QTableView::customContextMenuRequested, this, &TAppForm::showListMenu);
    // The double-click selects the row first, so Open1Click opens the topmost selected row.
    connect(ListView1, &QTableView::doubleClicked, this, [this] { Open1Click(); });
    layout->addWidget(ListView1, 1);

    auto *bottom = new QWidget(page);
    bottom->setFixedHeight(35);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 3, 0, 3);
    bottomRow->addStretch(1);
    ButtonNext = makeButton(bottom, tr_("Next"), ImgNext, 134, 29);
    ButtonNext->setLayoutDirection(Qt::RightToLeft); // picture right of the caption
    bottomRow->addWidget(ButtonNext);
    connect(ButtonNext, &QPushButton::clicked, this, &TAppForm::ButtonNextClick);
    layout->addWidget(bottom);
}

void TAppForm::buildOptionsPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 4, 0);
    auto *area = new QWidget(page);
    // The controls below are placed at fixed positions, so the area's minimum size keeps them all
    // visible.
    area->setMinimumSize(470, 130);
    layout->addWidget(area, 1);

    Label4 = new QLabel(tr_("Action:"), area);
    Label5 = new QLabel(tr_("Destination:"), area);
    Label6 = new QLabel(tr_("Original Files:"), area);
    Label4->move(8, 16);
    Label5->move(8, 50);
    Label6->move(8, 84);

    ComboBoxAction = new QComboBox(area);
    ComboBoxAction->addItems({tr_("Resize Original"), tr_("Resize and Create Copies")});
    // Index 0 is "Resize Original" and index 1 is "Resize and Create Copies"; the default is the
    // copies until restoreOptions reads the setting.
    ComboBoxAction->setCurrentIndex(1);
    ComboBoxAction->setGeometry(113, 12, 214, ComboBoxAction->sizeHint().height());

    ComboBoxDestination = new QComboBox(area);
    ComboBoxDestination->setEditable(true);
    // NoInsert keeps typed paths out of the item list; the only item stays "Same Folder as
    // Original".
    ComboBoxDestination->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxDestination->addItem(tr_("Same Folder as Original"));
    ComboBoxDestination->setCurrentIndex(0);
    ComboBoxDestination->setGeometry(113, 46, 214, ComboBoxDestination->sizeHint().height());
    // The destination and Browse are disabled to match Resize Original, and restoreOptions sets
    // them from the stored action.
    ComboBoxDestination->setEnabled(false);

    ButtonBrowse = makeButton(area, tr_("Browse..."), ImgFolder, 134, 25);
    ButtonBrowse->move(333, 44);
    ButtonBrowse->setEnabled(false);

    // Both radio buttons are visible only while Resize Original is chosen; each click stores its
    // own word.
    RadioButton1 = new QRadioButton(tr_("Send to Recycle Bin"), area);
    RadioButton1->setGeometry(113, 83, 214, 17);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(tr_("Delete permanently"), area);
    RadioButton2->setGeometry(113, 104, 214, 17);

    // A long translation is shrunk to fit before the controls at x = 113;
    // each label then stays level with its control's text.
    const QList<QPair<QLabel *, QWidget *>> rows = {
        {Label4, ComboBoxAction}, {Label5, ComboBoxDestination}, {Label6, RadioButton1}};
    // Each label is sized to its text, then shrunk to at most 105 pixels wide. It is placed at its
    // control's y and height so its vertically centred text lines up with the control's.
    for (const auto &[label, control] : rows) {
        label->adjustSize();
        ShrinkToMaximumFontSize(label, ScaleDimension(105));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(8, control->y(), label->width(), control->height());
    }

    auto *bottom = new QWidget(page);
    bottom->setFixedHeight(35);
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 3, 0, 3);
    ButtonBack = makeButton(bottom, tr_("Back"), ImgPrevious, 134, 29);
    ButtonProcess = makeButton(bottom, tr_("Start"), ImgTickButton, 134, 29);
    bottomRow->addWidget(ButtonBack);
    bottomRow->addStretch(1);
    bottomRow->addWidget(ButtonProcess);
    layout->addWidget(bottom);

    connect(ButtonBack, &QPushButton::clicked, this, &TAppForm::ButtonBackClick);
    connect(ButtonBrowse, &QPushButton::clicked, this, &TAppForm::ButtonBrowseClick);
    // activated fires only on the user's choice, so setCurrentIndex in restoreOptions stores
    // nothing.
    connect(ComboBoxAction, &QComboBox::activated, this, [this] { ComboBoxActionChange(); });
    // Only the user's edits and choices are stored, not the program's own.
    connect(ComboBoxDestination->lineEdit(), &QLineEdit::textEdited, this,
            &TAppForm::ComboBoxDestinationChange);
    connect(ComboBoxDestination, &QComboBox::activated, this,
            [this] { ComboBoxDestinationChange(ComboBoxDestination->currentText()); });
    connect(RadioButton1, &QRadioButton::clicked, this, [] {
        AppSettings().writeString(kSettings, QStringLiteral("OriginalFiles"),
                                  QStringLiteral("SendToRecycleBin"));
    });
    connect(RadioButton2, &QRadioButton::clicked, this, [] {
        AppSettings().writeString(kSettings, QStringLiteral("OriginalFiles"),
                                  QStringLiteral("DeletePermanently"));
    });
}

void TAppForm::restoreOptions()
{
    const IniSettings &s = AppSettings();
    // Any stored action other than exactly ResizeOriginal, including none, selects the copies.
    const bool resizeOriginal =
        s.readString(kSettings, QStringLiteral("Action")) == QLatin1String("ResizeOriginal");
    ComboBoxAction->setCurrentIndex(resizeOriginal ? 0 : 1);
    ComboBoxDestination->setEnabled(!resizeOriginal);
    ButtonBrowse->setEnabled(!resizeOriginal);
    Label6->setVisible(resizeOriginal);
    RadioButton1->setVisible(resizeOriginal);
    RadioButton2->setVisible(resizeOriginal);

    // A stored destination that is no longer a folder is left out, and the box keeps "Same Folder
    // as Original".
    const QString destination = s.readString(kSettings, QStringLiteral("Destination"));
    if (!destination.isEmpty() && QFileInfo(destination).isDir())
        ComboBoxDestination->setEditText(destination);

    if (s.readString(kSettings, QStringLiteral("OriginalFiles")) ==
        QLatin1String("DeletePermanently")) {
        // Checking it runs its click behaviour, which stores the same value.
        RadioButton2->click();
    }
}

QString TAppForm::actionText() const
{
    return ComboBoxAction->currentText();
}
QString TAppForm::destinationText() const
{
    return ComboBoxDestination->currentText();
}
// Reads the button even while it is hidden under the copies action.
bool TAppForm::sendToRecycleBin() const
{
    return RadioButton1->isChecked();
}

// Stores only the file name under LanguageFile; nothing here reloads the texts.
void TAppForm::SetLanguageFile(const QString &fileName)
{
    AppSettings().writeString(kSettings, QStringLiteral("LanguageFile"), fileName);
}

// Goes by the shown, translated text rather than the index; any text other than the translated
// "Resize Original" means copies.
void TAppForm::ComboBoxActionChange()
{
    if (ComboBoxAction->currentText() != tr_("Resize Original"))
        ComboBoxDegistirCreateCopies();
    else
        ComboBoxDegistirResizeOriginal();
}

// This and ComboBoxDegistirResizeOriginal are mirror images: each sets the destination controls,
// the original-file controls and the stored Action together.
void TAppForm::ComboBoxDegistirCreateCopies()
{
    ComboBoxDestination->setEnabled(true);
    ButtonBrowse->setEnabled(true);
    Label6->hide();
    RadioButton1->hide();
    RadioButton2->hide();
    AppSettings().writeString(kSettings, QStringLiteral("Action"), QStringLiteral("CreateCopies"));
}

void TAppForm::ComboBoxDegistirResizeOriginal()
{
    ComboBoxDestination->setEnabled(false);
    ButtonBrowse->setEnabled(false);
    Label6->show();
    RadioButton1->show();
    RadioButton2->show();
    AppSettings().writeString(kSettings, QStringLiteral("Action"),
                              QStringLiteral("ResizeOriginal"));
}

// The text is stored as it stands, even when empty or not a folder. Readers use it only if it
// names a folder when they read it.
void TAppForm::ComboBoxDestinationChange(const QString &text)
{
    AppSettings().writeString(kSettings, QStringLiteral("Destination"), text);
}

QStringList TAppForm::pickFolders(bool multiple)
{
    FileDialogRequest r;
    r.kind = FileDialogRequest::PickFolders;
    r.title = tr_("Select folder:");
    r.okLabel = tr_("Select");
    r.startFolder = m_lastFolder;
    r.multiple = multiple;
    const QStringList chosen = FileDialogs::pickFolders(this, r);
    // The first folder chosen becomes the next dialog's start folder; a cancelled dialog leaves it
    // unchanged.
    if (!chosen.isEmpty())
        m_lastFolder = chosen.first();
    return chosen;
}

void TAppForm::ButtonBrowseClick()
{
    const QStringList chosen = pickFolders(false);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    // Shown with the platform's separators; on Windows, C:/Videos becomes C:\Videos.
    const QString folder = QDir::toNativeSeparators(chosen.first());
    ComboBoxDestination->setEditText(folder);
    // Stored explicitly because setEditText does not emit textEdited.
    ComboBoxDestinationChange(folder);
}

void TAppForm::ButtonFilesClick()
{
    FileDialogRequest r;
    r.kind = FileDialogRequest::OpenFiles;
    // Qt's dialogs take patterns separated by blanks, and "*.*" would hide
    // files without an extension here, so the patterns are written for it.
    QString all = tr_("All Files (*.*)");
    // If the translation lacks "(*.*)", the label keeps it unchanged.
    all.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    // The list holds the upper- and lower-case extensions separately.
    r.filters = {tr_("Video Files") + QStringLiteral(" (*.mp4 *.avi *.MP4 *.AVI)"), all};
    r.defaultSuffix = QStringLiteral("mp4");
    r.multiple = true;
    const QStringList files = FileDialogs::openFiles(this, r);
    if (files.isEmpty())
        return;
    m_adder->addFiles(files);
    KacItemVarGuncelle();
    // Lets the list and tab title repaint before control returns.
    QCoreApplication::processEvents();
}

// Each chosen folder goes to the adder in turn. The count is not updated here; the tab title
// follows the adder's added signal.
void TAppForm::ButtonFolderClick()
{
    for (const QString &folder : pickFolders(true))
        m_adder->AddMyFolder(folder);
}

// The options page opens only with at least one video in the list; with none, the program beeps.
void TAppForm::ButtonNextClick()
{
    if (m_model->count() > 0)
        PageControl1->setCurrentIndex(1);
    else
        beep();
}

void TAppForm::ButtonBackClick()
{
    PageControl1->setCurrentIndex(0);
}

void TAppForm::Help2Click()
{
    QString product = identity().AppProduct.toLower();
    // For example, a product named "My App" becomes "my-app", giving the address /help/my-app/ on
    // the service host.
    product.replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString address = QStringLiteral("http://") + QStringLiteral(FRAMELOOM_SERVICE_HOST) +
                            QStringLiteral("/help/") + product + QLatin1Char('/');
    (void)Shell::openUrl(QUrl(address));
}

void TAppForm::ResetToDefaultsClick()
{
    MessageRequest q;
    q.icon = MsgIcon::Question;
    q.title = tr_("Confirmation");
    q.text = tr_("Restart Application?");
    q.buttons = {tr_("Yes"), tr_("No")};
    q.defaultButton = 0;
    q.escapeButton = 1;
    // Button 0 is Yes; No and Escape (index 1) leave everything as it was.
    if (MessageBoxes::ask(this, q) != 0)
        return;
    // With the file gone, the new instance reads only defaults.
    QFile::remove(DataFolder() + QStringLiteral("settings.ini"));
    QCoreApplication::processEvents();
    (void)Shell::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::quit();
}

void TAppForm::TimerParamTimer()
{
    TimerParam->stop();
    // Skips the first argument, the program's own path.
    addPathsFromOutside(QCoreApplication::arguments().mid(1));
}

void TAppForm::addPathsFromOutside(const QStringList &paths)
{
    m_adder->addPaths(paths);
    KacItemVarGuncelle();
    QCoreApplication::processEvents();
}

// With three videos, the title reads "Videos [3]" in the current language.
void TAppForm::KacItemVarGuncelle()
{
    PageControl1->setTabText(0, tr_("Videos") + QStringLiteral(" [%1]").arg(m_model->count()));
}

QList<int> TAppForm::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &i : ListView1->selectionModel()->selectedRows())
        rows.append(i.row());
    // The rows are sorted ascending, so first() is the topmost selected row and deleteRows
    // receives them in order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TAppForm::Clear1Click()
{
    if (m_model->isRunActive()) {
        beep(); // the run addresses its videos by their place in the list
        return;
    }
    m_model->clear();
    ListView1->clearSelection();
    KacItemVarGuncelle();
    QCoreApplication::processEvents();
}

// Refused during a run for the same reason as Clear1Click.
void TAppForm::Delete1Click()
{
    if (m_model->isRunActive()) {
        beep();
        return;
    }
    m_model->deleteRows(selectedRows());
    ListView1->clearSelection();
    KacItemVarGuncelle();
}

// Opens only the topmost selected file; the return value of openPath is ignored.
void TAppForm::Open1Click()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    (void)Shell::openPath(m_model->name(rows.first()));
}

void TAppForm::Properties1Click()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    const QString path = m_model->name(rows.first());
    // The dialog is shown only when the system's own Properties window cannot be shown.
    if (!Shell::showProperties(path))
        showPropertiesDialog(this, path);
}

void TAppForm::showListMenu(const QPoint &pos)
{
    // The view reports the position in viewport coordinates, so it is mapped from the viewport,
    // not the table.
    m_listMenu->popup(ListView1->viewport()->mapToGlobal(pos));
}

bool TAppForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete)
            Delete1Click(); // and the key goes on to the list as usual
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        // Plain A and Shift+A are not consumed and reach the view. Ctrl+A alone selects every row.
        if (key->key() == Qt::Key_A) {
            if (mods == Qt::ControlModifier) {
                ListView1->selectAll();
                return true;
            }
            if (mods & Qt::ControlModifier)
                return true; // Ctrl with Shift or Alt selects nothing
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TAppForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that carry URLs are accepted, so the drop is offered only for them.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAppForm::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // URLs that are not local files are skipped without a message.
        if (url.isLocalFile())
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    }
    // The drop is accepted even when no local path was found. The first page is then shown so the
    // user sees the list grow.
    event->acceptProposedAction();
    m_adder->addPaths(paths);
    KacItemVarGuncelle();
    PageControl1->setCurrentIndex(0);
    QCoreApplication::processEvents();
}

void TAppForm::closeEvent(QCloseEvent *event)
{
    // Scans are stopped before closing is emitted, so listeners see no more additions.
    m_adder->abortScans();
    emit closing();
    QMainWindow::closeEvent(event);
}

int TAppForm::ScaleDimension(int x) const
{
    // Qt lays out in device-independent pixels and scales them to the screen
    // itself, so a design value at 96 dots per inch is already right.
    return x;
}

// Lowers the point size one step at a time until the text fits. For example, a 9 pt label
// measuring 130 pixels against a limit of 105 tries 8 pt, then 7 pt, and so on. The size never
// drops below 1 pt, and the loop stops after 10001 steps.
void TAppForm::ShrinkToMaximumFontSize(QLabel *label, int maximumWidth)
{
    QFont font = label->font();
    int steps = 0;
    auto width = [&] { return QFontMetrics(font).horizontalAdvance(label->text()); };
    // A font set in pixels reports a point size of -1, so such a label is never shrunk.
    while (width() > maximumWidth && font.pointSizeF() > 1 && steps < 10001) {
        font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
        ++steps;
    }
    // The label's font is replaced only when it changed, so a label that already fits keeps its
    // inherited font.
    if (steps > 0)
        label->setFont(font);
    label->adjustSize();
}

} // namespace fl
