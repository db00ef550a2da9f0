#include "exchange_batch.h"

#include <cassert>
#include <mutex>
#include <utility>

namespace glint::server {

namespace {

thread_local ExchangeBatch* installed = nullptr;

}  // namespace

/// Outstanding jobs and what runs when they are all done; shared with every completion handed out.
struct ExchangeBatch::Shared {
    std::mutex lock;             ///< guards `outstanding` and `then`
    unsigned outstanding = 0;
    std::function<void()> then;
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
    if (!_shared)
        _shared = std::make_shared<Shared>();
    {
        std::lock_guard<std::mutex> lock(_shared->lock);
        ++_shared->outstanding;
    }
    return [shared = _shared] {
        std::function<void()> then;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            if (--shared->outstanding == 0)
                then = std::move(shared->then);
        }
        if (then)
            then();
    };
}

bool ExchangeBatch::pending() const
{
    if (!_shared)
        return false;
    std::lock_guard<std::mutex> lock(_shared->lock);
    return _shared->outstanding > 0;
}

void ExchangeBatch::whenDone(std::function<void()> then)
{
    if (_shared) {
        std::lock_guard<std::mutex> lock(_shared->lock);
        if (_shared->outstanding > 0) {
            _shared->then = std::move(then);
            return;
        }
    }
    then();
}

}  // namespace glint::server
