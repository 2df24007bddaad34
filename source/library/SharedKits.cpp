#include "library/SharedKits.h"

#include "library/KitReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rbl
{
class SharedKitTable
{
public:
    // The kit held for stamp; or null: then the caller reads it, and when claimed is set it must
    // call finish. A reader that has stopped moving (its share stopped answering) is not waited
    // for: the caller then reads on its own, unclaimed.
    std::shared_ptr<const DrumKit> findOrClaim (const std::string& stamp, const StopCheck& stop, bool& claimed,
                                                std::atomic<juce::uint32>*& progress)
    {
        std::unique_lock<std::mutex> lock (mutex);
        claimed = false;

        for (;;)
        {
            auto& entry = entries[stamp];

            if (auto kit = entry.kit.lock())
                return kit;

            if (! entry.loading)
            {
                entry.loading = true;
                entry.progressMs.store (juce::Time::getMillisecondCounter());
                progress = &entry.progressMs; // the entry stays while it is loading
                claimed = true;
                return nullptr;
            }

            if ((int) (juce::Time::getMillisecondCounter() - entry.progressMs.load()) > quietReaderMs)
                return nullptr;

            // Another loader is reading it, and moving: so is this one. A stop asked meanwhile is
            // seen within a poll.
            changed.wait_for (lock, std::chrono::milliseconds (20));
            lock.unlock();
            const bool stopNow = stop != nullptr && stop();
            lock.lock();

            if (stopNow)
                throw LoadStopped {};
        }
    }

    void finish (const std::string& stamp, const std::shared_ptr<const DrumKit>& kit)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto& entry = entries[stamp];
            entry.loading = false;
            entry.kit = kit;

            // Kits nobody holds any more leave the table.
            for (auto i = entries.begin(); i != entries.end();)
                i = (! i->second.loading && i->second.kit.expired()) ? entries.erase (i) : std::next (i);
        }

        changed.notify_all();
    }

    int held()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int count = 0;

        for (const auto& [stamp, entry] : entries)
            count += entry.kit.expired() ? 0 : 1;

        return count;
    }

private:
    // Well inside the loader's own two seconds without progress, after which prepare stops
    // waiting: a loader that waits for a stuck one looks stuck itself by then.
    static constexpr int quietReaderMs = 1000;

    struct Entry
    {
        std::weak_ptr<const DrumKit> kit;
        bool loading = false;
        std::atomic<juce::uint32> progressMs { 0 }; // when the loading reader last moved
    };

    std::mutex mutex; // loader threads only
    std::condition_variable changed;
    std::unordered_map<std::string, Entry> entries;
};

namespace
{
// An instance's own kit: its regions copied, its samples shared with the original.
std::unique_ptr<DrumKit> copyOf (const std::shared_ptr<const DrumKit>& original)
{
    auto kit = std::make_unique<DrumKit> (*original);
    kit->sharedFrom = original->sharedFrom != nullptr ? original->sharedFrom : original;
    return kit;
}
} // namespace

std::shared_ptr<SharedKitTable> sharedKitTable()
{
    static std::mutex making;
    static std::weak_ptr<SharedKitTable> current;
    const std::lock_guard<std::mutex> lock (making);

    auto table = current.lock();

    if (table == nullptr)
        current = table = std::make_shared<SharedKitTable>();

    return table;
}

std::unique_ptr<DrumKit> readSharedKit (SharedKitTable& kits, const juce::File& contentFolder, int kitIndex, const StopCheck& stop)
{
    const auto stamp = kitStamp (contentFolder, kitIndex);

    // A kit that cannot be stamped is read as it is, and fails there with its own message.
    if (! stamp)
        return readKit (contentFolder, kitIndex, stop);

    bool claimed = false;
    std::atomic<juce::uint32>* progress = nullptr;

    if (auto held = kits.findOrClaim (*stamp, stop, claimed, progress))
        return copyOf (held);

    if (! claimed)
        return readKit (contentFolder, kitIndex, stop);

    // Whatever happens to this read, the others waiting for it go on.
    struct Claim
    {
        SharedKitTable& kits;
        const std::string& stamp;
        std::shared_ptr<const DrumKit> kit;
        ~Claim() { kits.finish (stamp, kit); }
    } claim { kits, *stamp, nullptr };

    const StopCheck moving = [&stop, progress] {
        progress->store (juce::Time::getMillisecondCounter());
        return stop != nullptr && stop();
    };
    std::shared_ptr<const DrumKit> original (readKit (contentFolder, kitIndex, moving));
    claim.kit = original;
    return copyOf (original);
}

int sharedKitsHeld (SharedKitTable& table)
{
    return table.held();
}
} // namespace rbl
