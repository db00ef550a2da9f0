// The bar exchanges of one command line, so that the loop thread never waits for them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace glint::server {

/// Collects the bar jobs a command line queues on the loop thread. While a batch is installed on a thread
/// (between construction and destruction, RAII), `ServerClient` hands frames from that thread to the
/// bars' workers without waiting, and the device commands do the same; each job's completion is counted
/// here, and a job that reports can tell that it failed. whenDone() then runs a callback once every counted
/// job has completed, so the connection sends its reply and reads its next line after its own exchanges,
/// while the loop serves everyone else.
class ExchangeBatch {
public:
    /// Completion of a job that reports: an empty `fault` when it went well, else one line saying what failed.
    using Report = std::function<void(const std::string& fault)>;
    /// Receives the faults the jobs reported, one a line (line feed included) in the order the jobs were
    /// added; empty when none failed.
    using Then = std::function<void(std::string faults)>;

    /// Installs this batch as the current thread's; batches do not nest.
    ExchangeBatch();
    /// Uninstalls it; completions still outstanding keep the shared state alive.
    ~ExchangeBatch();
    ExchangeBatch(const ExchangeBatch&) = delete;
    ExchangeBatch& operator=(const ExchangeBatch&) = delete;

    /// The batch installed on this thread, or null.
    static ExchangeBatch* current();

    /// Counts one more job that reports no fault; the returned completion (callable once, from any thread)
    /// marks it done.
    std::function<void()> add();
    /// Counts one more job; the returned completion (callable once, from any thread) marks it done and
    /// records its fault.
    Report addReporting();
    /// True while a job added so far has not completed.
    bool pending() const;
    /// Calls `then` with the jobs' faults once every job added so far has completed: at once when none is
    /// outstanding, otherwise from the thread of the last completion. Call it once, after the last add().
    void whenDone(Then then);

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
};

}  // namespace glint::server
