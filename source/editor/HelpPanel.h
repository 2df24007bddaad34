#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rbl
{
// The in-window user guide: four tabbed pages of fixed text ("Guide", "Sidechain", "Library",
// "Kestrune"). Only the opening of the Guide differs between the editions. Built once; the editor
// shows and hides it, so the selected tab and each page's scroll position survive.
class HelpPanel : public juce::Component
{
public:
    explicit HelpPanel (bool fxEdition);
    ~HelpPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }

    // The maker's web site, opened by the link on the maker's page.
    static const char* const makerWebsite;

    // The text of page 0 to 3 for an edition, as the pages show it.
    static juce::String getPageText (bool fxEdition, int pageIndex);

private:
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpPanel)
};
} // namespace rbl
