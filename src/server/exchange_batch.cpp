#include "exchange_batch.h"

#include <cassert>
#include <mutex>
#include <utility>
#include <vector>

namespace glint::server {

namespace {

thread_local ExchangeBatch* installed = nullptr;

}  // namespace

/// Outstanding jobs, their faults and what runs when they are all done; shared with every completion handed out.
struct ExchangeBatch::Shared {
    std::mutex lock;  ///< guards every member
    unsigned outstanding = 0;
    std::vector<std::string> faults;  ///< one a job, by the order of adding; empty for a job that went well
    Then then;

    /// Everything `faults` holds, one a line.
    std::string joined() const
    {
        std::string text;
        for (const auto& fault : faults)
            if (!fault.empty())
                text += fault + '\n';
        return text;
    }
};

// The shared state is made with the first job: most lines queue none.
ExchangeBatch::ExchangeBatch()
{
    assert(!installed);
    installed = this;
}

ExchangeBatch::~ExchangeBatch()
{
    installed = nullptr;
}

ExchangeBatch* ExchangeBatch::current()
{
    return installed;
}

std::function<void()> ExchangeBatch::add()
{
    return [report = addReporting()] { report({}); };
}

ExchangeBatch::Report ExchangeBatch::addReporting()
{
    if (!_shared)
        _shared = std::make_shared<Shared>();
    std::size_t job = 0;
    {
        std::lock_guard<std::mutex> lock(_shared->lock);
        ++_shared->outstanding;
        job = _shared->faults.size();
        _shared->faults.emplace_back();
    }
    return [shared = _shared, job](const std::string& fault) {
        Then then;
        std::string faults;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            shared->faults[job] = fault;
            if (--shared->outstanding == 0 && shared->then) {
                then = std::move(shared->then);
                faults = shared->joined();
            }
        }
        if (then)
            then(std::move(faults));
    };
}

bool ExchangeBatch::pending() const
{
    if (!_shared)
        return false;
    std::lock_guard<std::mutex> lock(_shared->lock);
    return _shared->outstanding > 0;
}

void ExchangeBatch::whenDone(Then then)
{
    std::string faults;
    if (_shared) {
        std::lock_guard<std::mutex> lock(_shared->lock);
        if (_shared->outstanding > 0) {
            _shared->then = std::move(then);
            return;
        }
        faults = _shared->joined();
    }
    then(std::move(faults));
}

}  // namespace glint::server
