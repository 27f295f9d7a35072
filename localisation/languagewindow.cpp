#include "localisation/languagewindow.h"

#include "core/datafolder.h"
#include "localisation/catalogue.h"
#include "localisation/flagcombobox.h"
#include "localisation/languagechoice.h"
#include "localisation/restartscript.h"
#include "platform/linklabel.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace fl {
namespace {

// Text sizes as designed, in pixels at 100 %; Qt scales them with the screen.
constexpr int WindowTextPx = 11;
constexpr int ListTextPx = 13;
constexpr int LargeTextPx = 16;

void setPixelSize(QWidget *w, int pixels)
{
    QFont f = w->font();
    f.setPixelSize(pixels);
    w->setFont(f);
}

template <typename T> T *named(T *widget, const char *objectName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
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
    setPixelSize(this, WindowTextPx);
    setWindowIcon(collectionIcon(ImgFlag));

    m_languageLabel = named(new QLabel, "languageLabel");
    setPixelSize(m_languageLabel, LargeTextPx);
    m_creditLabel = named(new QLabel, "creditLabel");
    setPixelSize(m_creditLabel, LargeTextPx);
    // Level with the first line of the credit box beside it.
    m_creditLabel->setContentsMargins(0, 7, 0, 0);

    m_languageList = named(new FlagComboBox, "languageList");
    setPixelSize(m_languageList, ListTextPx);
    m_languageList->setMinimumSize(355, 24);
    m_languageList->installEventFilter(this);

    m_creditBox = named(new QPlainTextEdit, "creditBox");
    m_creditBox->setReadOnly(true);
    m_creditBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_creditBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_creditBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setPixelSize(m_creditBox, LargeTextPx);
    QPalette pal = m_creditBox->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    m_creditBox->setPalette(pal);
    // It scrolls: its own wish of a size must not make the window larger.
    m_creditBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    m_creditBox->setMinimumSize(355, 151);
    m_creditBox->setContextMenuPolicy(Qt::CustomContextMenu);
    m_creditBox->installEventFilter(this);

    // A one-pixel line above the bottom strip, from edge to edge.
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);

    m_translationLink = named(new QLabel, "translationLink");
    setPixelSize(m_translationLink, LargeTextPx);
    styleAsLink(m_translationLink);
    QPalette linkPal = m_translationLink->palette();
    linkPal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_translationLink->setPalette(linkPal);
    m_translationLink->setToolTip(translationPageAddress());
    m_translationLink->installEventFilter(this);

    m_okButton = named(new QPushButton, "okButton");
    setPixelSize(m_okButton, LargeTextPx);
    m_okButton->setMinimumSize(172, 33);
    m_okButton->setIcon(namedIcon(QStringLiteral("tick_button")));
    m_okButton->setIconSize(QSize(16, 16));
    m_okButton->installEventFilter(this);

    m_creditMenu = named(new QMenu(this), "creditMenu");
    m_copyAction =
        named(m_creditMenu->addAction(namedIcon(QStringLiteral("copy")), QString()), "copyAction");
    m_selectAllAction = named(m_creditMenu->addAction(QString()), "selectAllAction");

    // Captions in the left column, the list and the credit box from x = 263
    // at 100 %; the strip with the link and OK below a line. The captions'
    // column widens for a longer translation, and the window with it.
    auto *grid = new QGridLayout;
    grid->setContentsMargins(3, 4, 4, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(m_languageLabel, 0, 0, Qt::AlignVCenter | Qt::AlignLeft);
    grid->addWidget(m_languageList, 0, 1);
    grid->addWidget(m_creditLabel, 1, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(m_creditBox, 1, 1);
    grid->setColumnMinimumWidth(0, 254);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    auto *strip = new QHBoxLayout;
    strip->setContentsMargins(3, 3, 3, 3);
    strip->addWidget(m_translationLink, 0, Qt::AlignVCenter | Qt::AlignLeft);
    strip->addStretch(1);
    strip->addSpacing(12);
    strip->addWidget(m_okButton, 0, Qt::AlignVCenter | Qt::AlignRight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(grid, 1);
    column->addWidget(line);
    column->addLayout(strip);

    showTexts();
    listLanguages();

    connect(m_languageList, &QComboBox::currentIndexChanged, this, &LanguageWindow::showCredit);
    connect(m_okButton, &QPushButton::clicked, this, &LanguageWindow::confirmChoice);
    connect(m_copyAction, &QAction::triggered, m_creditBox, &QPlainTextEdit::copy);
    connect(m_selectAllAction, &QAction::triggered, m_creditBox, &QPlainTextEdit::selectAll);
    connect(m_creditBox, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_creditMenu->popup(m_creditBox->viewport()->mapToGlobal(pos));
    });

    // As designed, or larger when a translation needs more room; not
    // resizable by the user.
    ensurePolished();
    setFixedSize(sizeHint().expandedTo(QSize(DesignWidth, DesignHeight)));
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
    QUrl site(QStringLiteral(FRAMELOOM_WEBSITE_URL));
    // The program's own links never go out as plain text, whatever scheme
    // the build was given.
    site.setScheme(QStringLiteral("https"));
    QString path = site.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    site.setPath(path + QStringLiteral("/translation/"));
    return site.toString(QUrl::FullyEncoded);
}

void LanguageWindow::showTexts()
{
    setWindowTitle(translateText("Language"));
    m_languageLabel->setText(translateText("User Interface Language:"));
    m_creditLabel->setText(translateText("Translated by:"));
    m_okButton->setText(translateText("OK"));
    m_translationLink->setText(translateText("Contribute to Translation"));
    m_copyAction->setText(translateText("Copy"));
    m_selectAllAction->setText(translateText("Select All"));
}

void LanguageWindow::listLanguages()
{
    const LanguageState &state = languageState();
    const QStringList entries = languageEntries(state.languageFiles);
    for (const QString &entry : entries)
        m_languageList->addLanguage(entry);
    // Only an exact match is preselected; a stored name in other letter case
    // than the file on disk leaves the built-in English selected.
    int selected = int(entries.indexOf(state.currentLanguage));
    if (state.currentLanguage.isEmpty() || selected < 0)
        selected = int(entries.indexOf(QString::fromLatin1(kEnglishEntry)));
    m_languageList->setCurrentIndex(selected);

    showCredit();
    setLanguageAtOpen(m_languageList->currentText());
}

void LanguageWindow::showCredit()
{
    // The credit is a name list, not an interface text: never translated.
    m_creditBox->setPlainText(
        creditLines(m_languageList->currentText(), languageState().languagesFolder)
            .join(QLatin1Char('\n')));
}

void LanguageWindow::confirmChoice()
{
    const QString entry = m_languageList->currentText();
    if (entry == languageAtOpen()) {
        accept();
        return;
    }
    if (!askToRestart(this))
        return;

    m_setLanguageFile(entry + QStringLiteral(".lang.txt"));
    QString error;
    const QString script = writeRestartScript(dataFolder(), m_executable, &error);
    if (script.isEmpty()) {
        // The choice is stored already and takes effect at the next start;
        // the program keeps running.
        MessageBoxes::error(this, QGuiApplication::applicationDisplayName(), error);
        return;
    }
    // When the script cannot be started the program still ends; the stored
    // language takes effect when the user starts it again.
    (void)Shell::startScript(script, dataFolder());
    accept();
    m_endApplication();
}

void LanguageWindow::openTranslationPage()
{
    (void)Shell::openUrl(QUrl(translationPageAddress()));
}

bool LanguageWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == m_languageList || watched == m_okButton || watched == m_creditBox)) {
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            reject();
            return true;
        }
    } else if (watched == m_translationLink && isLinkClick(m_translationLink, event)) {
        openTranslationPage();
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

bool askToRestart(QWidget *parent)
{
    MessageRequest question;
    question.icon = MsgIcon::Question;
    question.title = translateText("Confirmation");
    question.text = translateText("Restart Application?");
    question.buttons = {translateText("Yes"), translateText("No")};
    question.defaultButton = 0;
    question.escapeButton = 1;
    return MessageBoxes::ask(parent, question) == 0;
}

} // namespace fl
