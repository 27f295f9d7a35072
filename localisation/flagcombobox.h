#pragma once

#include <QComboBox>

namespace fl {

// A drop-down list whose entries are language names, each drawn with its
// flag at the left and the name right after it, in the list and in the
// closed box alike.
class FlagComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit FlagComboBox(QWidget *parent = nullptr);

    // Adds an entry with the flag that the flag table gives its text.
    void addLanguage(const QString &entry);

    // The flag picture name of entry `index` ("english", "de", "xx", ...).
    QString flagNameAt(int index) const;

    static constexpr int ItemHeight = 18;
    static constexpr int FlagSize = 16;
    // Room between the flag and the name, so the name does not touch it.
    static constexpr int TextGap = 3;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace fl
