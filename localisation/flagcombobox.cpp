/*
 * Draws each language entry as a flag followed by its name, at the same fixed positions in the
 * open list and in the closed box. addLanguage stores the entry's flag name under a private item
 * role next to its icon, so flagNameAt can return it later. In both places the style first draws
 * the background, frame and selection with the text and icon cleared, and then the shared
 * drawEntry places the flag and the name.
 */
#include "localisation/flagcombobox.h"

#include "localisation/languagechoice.h"
#include "resources/imagecollection.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace fl {
namespace {

// The item data role that holds the flag name; addLanguage writes it and flagNameAt reads it.
constexpr int FlagRole = Qt::UserRole + 1;

// Draws one entry: flag at the left and top edge, the name after it.
void drawEntry(QPainter *p, const QRect &rect, const QIcon &flag, const QString &text,
               const QPalette &palette, bool selected)
{
    // The flag is centred vertically, e.g. in an 18-pixel item (18 - 16) / 2 = 1, so it covers
    // rows top+1 to top+16.
    const QRect flagRect(rect.left(), rect.top() + (rect.height() - FlagComboBox::FlagSize) / 2,
                         FlagComboBox::FlagSize, FlagComboBox::FlagSize);
    // A null icon leaves its space blank, so that names still line up.
    if (!flag.isNull())
        flag.paint(p, flagRect);
    // QRect::right() is inclusive, so right() is left+15 and the text starts at left+16+3 =
    // left+19.
    const int textLeft = flagRect.right() + 1 + FlagComboBox::TextGap;
    // The + 1 makes the text rectangle end at the same inclusive right edge as `rect`.
    const QRect textRect(textLeft, rect.top(), rect.right() - textLeft + 1, rect.height());
    // Saving and restoring keeps the pen change from reaching later painting on the same painter.
    p->save();
    p->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p->restore();
}

class FlagItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The copy is needed because `option` is const; initStyleOption then fills in the text and
        // icon from the model.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        const QIcon flag = opt.icon;
        // The style paints the background and the selection; flag and name
        // are drawn here so that their places do not depend on the style.
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget *w = opt.widget;
        // Without a widget there is no style, so only the flag and the name are drawn, with no
        // background.
        QStyle *style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const QRect rect = opt.rect.adjusted(1, 0, 0, 0);
        drawEntry(painter, rect, flag, text, opt.palette,
                  opt.state.testFlag(QStyle::State_Selected));
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Every row is ItemHeight tall whatever the font; only the width comes from the base
        // class.
        s.setHeight(FlagComboBox::ItemHeight);
        return s;
    }
};

} // namespace

FlagComboBox::FlagComboBox(QWidget *parent) : QComboBox(parent)
{
    // The delegate is parented to the box and is deleted along with it.
    setItemDelegate(new FlagItemDelegate(this));
    setIconSize(QSize(FlagSize, FlagSize));
}

void FlagComboBox::addLanguage(const QString &entry)
{
    const QString flag = flagNameFor(entry);
    addItem(flagIcon(flag), entry);
    // The item was just appended, so count() - 1 is its index.
    setItemData(count() - 1, flag, FlagRole);
}

QString FlagComboBox::flagNameAt(int index) const
{
    // Gives an empty string for an invalid index or an item added without addLanguage.
    return itemData(index, FlagRole).toString();
}

void FlagComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QString text = opt.currentText;
    const QIcon flag = opt.currentIcon;
    // The box's own text and icon are cleared for the same reason as in the delegate.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // The box always draws with its normal text colour, never the selected one.
    drawEntry(&p, field, flag, text, palette(), false);
}

} // namespace fl
