#pragma once

#include "pipeline/runsummary.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace fl {

class RunOptions;
class VideoListModel;

// The result window: how many videos, how long, and what it did to the disk.
class TFormResult : public QDialog
{
    Q_OBJECT
public:
    TFormResult(const RunSummary &summary, const RunOptions *options, const VideoListModel *list,
                QWidget *parent = nullptr);

    // The folder "Open Folder Location..." opens, from the options as they
    // are now; empty when the list is empty.
    QString resultFolder() const;

    int ScaleDimension(int x) const { return x; }
    static void ShrinkToMaximumFontSize(QLabel *label, int maximumWidth);

    // Drag-to-move state.
    bool dragging = false;
    int dx = 0;
    int dy = 0;

    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

    // Shows the window modally, or hands it to the test hook instead.
    void showModal();
    using Hook = std::function<void(TFormResult &)>;
    static void setHook(Hook hook);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void FormMouseDown(QMouseEvent *event);
    void FormMouseMove(QMouseEvent *event);
    void FormMouseUp(QMouseEvent *event);

    const RunOptions *m_options;
    const VideoListModel *m_list;
};

} // namespace fl
