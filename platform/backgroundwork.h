#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace fl {

// The one way the program runs work away from the GUI thread: each job runs
// on a thread of one pool the program shares, and its result is handed back
// on the thread that owns this object, from its event loop. Nothing here
// makes the owner wait: when the owner is destroyed, a job still running
// finishes on its own and its result is dropped. A job must therefore own
// what it works on (capture by value), never the owner.
class BackgroundWork : public QObject
{
    Q_OBJECT
public:
    explicit BackgroundWork(QObject *parent = nullptr);
    ~BackgroundWork() override;

    template <typename Result>
    void run(std::function<Result()> work, std::function<void(Result)> done)
    {
        Post post = poster();
        start([post, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            post([result, done = std::move(done)] { done(std::move(*result)); });
        });
    }

    // A job with nothing to hand back, or that reports through a poster.
    // A background job runs at a lower priority, on threads of its own (a
    // decoder's reader that fills the gaps another tool leaves).
    enum class Priority
    {
        Normal,
        Background,
    };
    void start(std::function<void()> work, Priority priority = Priority::Normal);

    // Runs a function on the owner's thread from its event loop, unless the
    // owner is gone by then. Callable from any thread, also after the owner
    // is gone (it then does nothing).
    using Post = std::function<void(std::function<void()>)>;
    Post poster() const;

    // Jobs this owner started that have not finished.
    int running() const;
    // Waits at most `milliseconds` for them; true when none is left. Only for
    // when the program ends: the GUI thread never waits otherwise.
    bool waitForDone(int milliseconds);

    // The pools jobs run on.
    static QThreadPool &pool(Priority priority = Priority::Normal);

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable idle;
        QObject *owner = nullptr; // null once the owner is gone
        int running = 0;
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace fl
