#pragma once

// JUCE names a plug-in's window to screen readers with JucePlugin_Name, a compile-time text that
// differs per edition. JUCE's GUI code is compiled once for both editions, so the name is set at
// run time by the edition's creation hook [message thread] instead.
namespace rbl
{
const char* accessibleProductName() noexcept;
void setAccessibleProductName (const char* name) noexcept;
} // namespace rbl
