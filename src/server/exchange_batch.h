// The bar exchanges of one command line, so that the loop thread never waits for them.
#pragma once

#include <functional>
#include <memory>

namespace glint::server {

/// Collects the bar jobs a command line queues on the loop thread. While a batch is installed on a thread
/// (between construction and destruction, RAII), `ServerClient` hands frames from that thread to the
/// bars' workers without waiting, and the device commands do the same; each job's completion is counted
/// here. whenDone() then runs a callback once every counted job has completed, so the connection sends its
/// reply and reads its next line after its own exchanges, while the loop serves everyone else.
class ExchangeBatch {
public:
    /// Installs this batch as the current thread's; batches do not nest.
    ExchangeBatch();
    /// Uninstalls it; completions still outstanding keep the shared state alive.
    ~ExchangeBatch();
    ExchangeBatch(const ExchangeBatch&) = delete;
    ExchangeBatch& operator=(const ExchangeBatch&) = delete;

    /// The batch installed on this thread, or null.
    static ExchangeBatch* current();

    /// Counts one more job; the returned completion (callable once, from any thread) marks it done.
    std::function<void()> add();
    /// True while a job added so far has not completed.
    bool pending() const;
    /// Calls `then` once every job added so far has completed: at once when none is outstanding, otherwise
    /// from the thread of the last completion. Call it once, after the last add().
    void whenDone(std::function<void()> then);

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

}  // namespace glint::server
