#include "AccessibleName.h"

#include <atomic>

namespace rbl
{
namespace
{
// JUCE's own text for a program that is not a plug-in.
std::atomic<const char*> productName { "JUCE Application" };
} // namespace

const char* accessibleProductName() noexcept
{
    return productName.load();
}

void setAccessibleProductName (const char* name) noexcept
{
    productName.store (name);
}
} // namespace rbl
