#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace fl {

// Runs slow work (file copies, asking a tool something) away from the GUI
// thread, one job after the other, and hands each result back on the thread
// that owns this object, from its event loop.
class BackgroundWork : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundWork(QObject *parent = nullptr) : QObject(parent)
    {
        m_pool.setMaxThreadCount(1);
    }
    // Waits for a job still running: a file operation is never cut off.
    ~BackgroundWork() override { m_pool.waitForDone(); }

    template <typename Result>
    void run(std::function<Result()> work, std::function<void(Result)> done)
    {
        m_pool.start([this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            QMetaObject::invokeMethod(
                this,
                [result, done = std::move(done)] { done(std::move(*result)); },
                Qt::QueuedConnection);
        });
    }

    void waitForDone() { m_pool.waitForDone(); }

private:
    QThreadPool m_pool;
};

} // namespace fl
