#include "platform/backgroundwork.h"

#include "platform/childprocess.h"

#include <QThread>
#include <QThreadPool>
#include <chrono>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace fl {
namespace {

// A job's data passes to a pool thread, and its result back, through Qt's
// own locks, which ThreadSanitizer cannot see (Qt is not built for it): each
// hand-over is told to it, so what the hand-over orders is not reported as a
// race. The function handed over is wrapped: every copy of it made on the
// way (into a closure, a std::function, Qt's queue) is released once it is
// whole, and it is acquired before it runs.
#if defined(__SANITIZE_THREAD__)
char g_handOver;
#endif

template <typename Function>
struct HandedOver
{
    Function function;

    explicit HandedOver(Function f) : function(std::move(f)) { release(); }
    HandedOver(const HandedOver &other) : function(other.function) { release(); }
    HandedOver(HandedOver &&other) noexcept : function(std::move(other.function)) { release(); }
    HandedOver &operator=(const HandedOver &) = delete;
    HandedOver &operator=(HandedOver &&) = delete;
    ~HandedOver() = default;

    void operator()() const
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&g_handOver);
#endif
        function();
    }

private:
    static void release()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&g_handOver);
#endif
    }
};

} // namespace

BackgroundWork::BackgroundWork(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    // Under the lock as every other use of it: a poster may be called on a
    // pool thread that no hand-over of this owner's ordered after it.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = this;
}

BackgroundWork::~BackgroundWork()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

QThreadPool &BackgroundWork::pool(Priority priority)
{
    // Enough threads that a long job (a decoder's reader) never keeps a short
    // one (a file copy, a check) waiting.
    static QThreadPool shared;
    static QThreadPool background;
    static const bool sized = [] {
        for (QThreadPool *p : {&shared, &background}) {
            p->setMaxThreadCount(std::max(8, QThread::idealThreadCount()));
            p->setExpiryTimeout(30000);
        }
        return true;
    }();
    (void)sized;
    return priority == Priority::Background ? background : shared;
}

void BackgroundWork::start(std::function<void()> work, Priority priority)
{
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->running;
    }
    const bool lower = priority == Priority::Background;
    pool(priority).start(std::function<void()>(HandedOver([shared, lower, work = std::move(work)] {
        if (lower)
            lowerThisThreadsPriority(); // the background pool's threads stay lowered
        work();
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->running;
        shared->idle.notify_all();
    })));
}

BackgroundWork::Post BackgroundWork::poster() const
{
    std::shared_ptr<Shared> shared = m_shared;
    return [shared](std::function<void()> what) {
        // The owner's destructor takes the same lock, so it cannot go while
        // the call is being posted; once posted, Qt drops the call should the
        // owner go before it runs.
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->owner)
            return;
        QMetaObject::invokeMethod(shared->owner, HandedOver(std::move(what)),
                                  Qt::QueuedConnection);
    };
}

int BackgroundWork::running() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->running;
}

bool BackgroundWork::waitForDone(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return m_shared->running == 0; });
}

} // namespace fl
