#pragma once

#include "pipeline/runsummary.h"
#include "platform/windowdrag.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace fl {

class RunModel;
class VideoListModel;

// The result window: how many videos, how long, and what it did to the disk.
// It can be dragged by any point of its surface.
class ResultWindow : public QDialog
{
    Q_OBJECT
public:
    ResultWindow(const RunSummary &summary, const RunModel *run, const VideoListModel *list,
                 QWidget *parent = nullptr);

    // The folder "Open Folder Location..." opens: where the run put the first
    // result (whatever the options say now); empty when the list is empty.
    QString resultFolder() const;

    // Centred on the screen, modal.
    void showModal();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void openResultFolder();

    const RunModel *m_run;
    const VideoListModel *m_list;
    WindowDrag m_drag;
};

} // namespace fl
