#include "localisation/languagewindow.h"

#include "core/datafolder.h"
#include "localisation/catalogue.h"
#include "localisation/flagcombobox.h"
#include "localisation/languagechoice.h"
#include "localisation/messagedialogwithcaptions.h"
#include "localisation/restartscript.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace fl {
namespace {

// Layout at 96 dots per inch; Qt scales it with the screen.
constexpr int kClientWidth = 622;
constexpr int kClientHeight = 227;
constexpr int kBoxLeft = 263;
constexpr int kBottomHeight = 39;
constexpr int kMargin = 3;

QFont pixelFont(const QFont &base, int pixels)
{
    QFont f(base);
    f.setPixelSize(pixels);
    return f;
}

// A long translation must not run under the controls beside the label.
void shrinkToWidth(QLabel *label, int maximumWidth)
{
    QFont f = label->font();
    while (label->sizeHint().width() > maximumWidth && f.pixelSize() > 6) {
        f.setPixelSize(f.pixelSize() - 1);
        label->setFont(f);
    }
}

// Starts the written script detached, with the data folder as its working
// folder: sh runs it here; on Windows the shell opens the batch file.
bool startRestartScript(const QString &scriptPath, const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return Shell::openPath(scriptPath);
#else
    return Shell::startDetached(QStringLiteral("/bin/sh"), {scriptPath}, folder);
#endif
}

} // namespace

LanguageWindow::LanguageWindow(std::function<void(const QString &)> setLanguageFile,
                               QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_setLanguageFile(std::move(setLanguageFile)),
      m_endApplication([] { QCoreApplication::quit(); }),
      m_executable(QCoreApplication::applicationFilePath())
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(pixelFont(font(), 11));
    setWindowIcon(collectionIcon(ImgFlag));

    Label1 = new QLabel(this);
    Label1->setFont(pixelFont(font(), 16));
    Label1->move(3, 6);
    Label2 = new QLabel(this);
    Label2->setFont(pixelFont(font(), 16));
    Label2->move(3, 39);

    ComboBox1 = new FlagComboBox(this);
    ComboBox1->setFont(pixelFont(font(), 13));
    ComboBox1->setGeometry(kBoxLeft, 4, 355, 24);
    ComboBox1->installEventFilter(this);

    RichEdit1 = new QPlainTextEdit(this);
    RichEdit1->setGeometry(kBoxLeft, 32, 355, 151);
    RichEdit1->setReadOnly(true);
    RichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setFont(pixelFont(font(), 16));
    QPalette pal = RichEdit1->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    RichEdit1->setPalette(pal);
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);
    RichEdit1->installEventFilter(this);

    // A one-pixel line above the bottom strip.
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setGeometry(0, kClientHeight - kBottomHeight - 1, kClientWidth, 1);

    auto *panel1 = new QWidget(this);
    panel1->setGeometry(0, kClientHeight - kBottomHeight, kClientWidth, kBottomHeight);
    auto *strip = new QHBoxLayout(panel1);
    strip->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    Label3 = new QLabel(panel1);
    Label3->setFont(pixelFont(font(), 16));
    QFont linkFont = Label3->font();
    linkFont.setUnderline(true);
    Label3->setFont(linkFont);
    QPalette linkPal = Label3->palette();
    linkPal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label3->setPalette(linkPal);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->setToolTip(translationPageAddress());
    Label3->installEventFilter(this);
    strip->addWidget(Label3, 0, Qt::AlignVCenter | Qt::AlignLeft);
    strip->addStretch(1);
    Button1 = new QPushButton(panel1);
    Button1->setFont(pixelFont(font(), 16));
    Button1->setFixedSize(172, 33);
    Button1->setIcon(namedIcon(QStringLiteral("tick_button")));
    Button1->setIconSize(QSize(16, 16));
    Button1->installEventFilter(this);
    strip->addWidget(Button1, 0, Qt::AlignVCenter | Qt::AlignRight);

    PopupMenu1 = new QMenu(this);
    Copy1 = PopupMenu1->addAction(namedIcon(QStringLiteral("copy")), QString());
    SelectAll1 = PopupMenu1->addAction(QString());

    FormCreate();

    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &LanguageWindow::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &LanguageWindow::Button1Click);
    connect(Copy1, &QAction::triggered, this, &LanguageWindow::Copy1Click);
    connect(SelectAll1, &QAction::triggered, this, &LanguageWindow::SelectAll1Click);
    connect(RichEdit1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenu1->popup(RichEdit1->viewport()->mapToGlobal(pos));
    });

    centreOnScreen(this);
}

void LanguageWindow::setEndApplication(std::function<void()> endApplication)
{
    m_endApplication = std::move(endApplication);
}

void LanguageWindow::setExecutable(const QString &path)
{
    m_executable = path;
}

QString LanguageWindow::translationPageAddress()
{
    QString site = QStringLiteral(FRAMELOOM_WEBSITE_URL);
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site + QStringLiteral("/translation/");
}

void LanguageWindow::FormCreate()
{
    setWindowTitle(translateText(QStringLiteral("Language")));
    Label1->setText(translateText(QStringLiteral("User Interface Language:")));
    Label2->setText(translateText(QStringLiteral("Translated by:")));
    Button1->setText(translateText(QStringLiteral("OK")));
    Label3->setText(translateText(QStringLiteral("Contribute to Translation")));
    Copy1->setText(translateText(QStringLiteral("Copy")));
    SelectAll1->setText(translateText(QStringLiteral("Select All")));
    for (QLabel *label : {Label1, Label2}) {
        label->adjustSize();
        shrinkToWidth(label, kBoxLeft - label->x() - kMargin);
        label->adjustSize();
    }
    shrinkToWidth(Label3, kClientWidth - Button1->width() - 4 * kMargin);

    const LanguageState &state = languageState();
    const QStringList entries = languageEntries(state.LanguageFiles);
    for (const QString &entry : entries)
        ComboBox1->addLanguage(entry);
    // Only an exact match is preselected; a stored name in other letter case
    // than the file on disk leaves the built-in English selected.
    int selected = int(entries.indexOf(state.CurrentLanguage));
    if (state.CurrentLanguage.isEmpty() || selected < 0)
        selected = int(entries.indexOf(QString::fromLatin1(kEnglishEntry)));
    ComboBox1->setCurrentIndex(selected);

    ComboBox1Change();
    setLanguageAtOpen(ComboBox1->currentText());
}

void LanguageWindow::ComboBox1Change()
{
    RichEdit1->clear();
    // The credit is a name list, not an interface text: never translated.
    RichEdit1->setPlainText(creditLines(ComboBox1->currentText(), languageState().LanguagesFolder)
                                .join(QLatin1Char('\n')));
}

void LanguageWindow::Button1Click()
{
    const QString entry = ComboBox1->currentText();
    if (entry == languageAtOpen()) {
        accept();
        return;
    }
    const DialogAnswer answer = MessageDialogWithCaptions(
        this, translateText(QStringLiteral("Restart Application?")), MsgIcon::Question,
        {DialogButton::Yes, DialogButton::No},
        {translateText(QStringLiteral("Yes")), translateText(QStringLiteral("No"))},
        translateText(QStringLiteral("Confirmation")));
    if (!answer.chosen || answer.button != DialogButton::Yes)
        return;

    m_setLanguageFile(entry + QStringLiteral(".lang.txt"));
    QCoreApplication::processEvents();
    QString error;
    const QString script = writeRestartScript(dataFolder(), m_executable, &error);
    if (script.isEmpty()) {
        // The choice is stored already and takes effect at the next start;
        // the program keeps running.
        MessageBoxes::error(this, QGuiApplication::applicationDisplayName(), error);
        return;
    }
    QCoreApplication::processEvents();
    // When the script cannot be started the program still ends; the stored
    // language takes effect when the user starts it again.
    (void)startRestartScript(script, dataFolder());
    QCoreApplication::processEvents();
    accept();
    m_endApplication();
}

void LanguageWindow::Label3Click()
{
    (void)Shell::openUrl(QUrl(translationPageAddress()));
}

void LanguageWindow::Copy1Click()
{
    RichEdit1->copy();
}

void LanguageWindow::SelectAll1Click()
{
    RichEdit1->selectAll();
}

bool LanguageWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == ComboBox1 || watched == Button1 || watched == RichEdit1)) {
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
    } else if (watched == Label3 && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
               Label3->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        Label3Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LanguageWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the window only from the list, the credit box and OK
    // (handled in eventFilter); elsewhere it does nothing.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace fl
