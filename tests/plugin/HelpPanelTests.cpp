/*
 * Builds help panels at a fixed size and checks their text, layout, colours and link through the
 * JUCE component tree. The lookup helpers search only direct children and match them by type, so
 * they rely on each tab's content component holding its text editor and link directly. What they
 * return still belongs to the panel, which has to stay alive while a test uses it. One test
 * compares the two editions with each other; the rest check a single panel against fixed values.
 */
#include "editor/HelpPanel.h"

#include <gtest/gtest.h>

namespace
{
// Returns the first text editor on the page. It throws rather than returning null because callers
// use the reference at once; GoogleTest then reports the exception as a failure of the running
// test.
juce::TextEditor& textViewOf (rbl::HelpPanel& panel, int page)
{
    auto* content = panel.getTabs().getTabContentComponent (page);
    for (auto* child : content->getChildren())
        if (auto* text = dynamic_cast<juce::TextEditor*> (child))
            return *text;

    throw std::runtime_error ("page without a text view");
}

// Null is an ordinary answer here, since only the maker's page is expected to show a link. Callers
// must check it before use.
juce::HyperlinkButton* linkOf (rbl::HelpPanel& panel, int page)
{
    for (auto* child : panel.getTabs().getTabContentComponent (page)->getChildren())
        if (auto* link = dynamic_cast<juce::HyperlinkButton*> (child))
            return link;

    return nullptr;
}

// TextEditor scrolls through an internal viewport that it does not expose, so the viewport is
// found among its children.
juce::Viewport& viewportOf (juce::TextEditor& text)
{
    for (auto* child : text.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return *viewport;

    throw std::runtime_error ("text view without a viewport");
}

// As the editor places it.
std::unique_ptr<rbl::HelpPanel> makePanel (bool fx)
{
    auto panel = std::make_unique<rbl::HelpPanel> (fx);
    panel->setBounds (12, 74, 576, 362);
    return panel;
}
} // namespace

TEST (HelpPanel, GuideOpensPerEditionAndEverythingElseIsShared)
{
    auto fx = makePanel (true);
    auto instrument = makePanel (false);

    const auto fxGuide = textViewOf (*fx, 0).getText();
    const auto guide = textViewOf (*instrument, 0).getText();

    EXPECT_TRUE (fxGuide.startsWith ("RUMBLET FX\n\nProcesses audio from another drum plugin")) << fxGuide;
    EXPECT_TRUE (guide.startsWith ("RUMBLET\n\nPlays the four supplied acoustic drum kits")) << guide;
    EXPECT_TRUE (fxGuide.contains ("incoming drum audio.\n\nCAVE FACTOR (0 to 10)\n0 is dry."));
    EXPECT_TRUE (guide.contains ("another plugin's audio.\n\nCAVE FACTOR (0 to 10)\n0 is dry."));

    // Keeps the heading itself (true) and matches case (false). If the heading were missing, both
    // editions would give an empty string and compare equal; the check on the ending below would
    // then fail.
    const auto common = fxGuide.fromFirstOccurrenceOf ("CAVE FACTOR (0 to 10)", true, false);
    EXPECT_EQ (guide.fromFirstOccurrenceOf ("CAVE FACTOR (0 to 10)", true, false), common);
    EXPECT_TRUE (common.endsWith ("use your ears for the final balance.\n\n")) << "the guide ends on an empty paragraph";

    // Page 0 is the guide, whose opening differs by edition, so the whole-text comparison starts
    // at page 1.
    for (int page = 1; page < 4; ++page)
        EXPECT_EQ (textViewOf (*fx, page).getText(), textViewOf (*instrument, page).getText()) << page;
}

TEST (HelpPanel, PagesEndAndJoinParagraphsAsWritten)
{
    auto panel = makePanel (false);

    struct Case
    {
        int page;
        const char* starts;
        // May sit anywhere between the opening and the ending; here it pins paragraph joins and
        // list line breaks.
        const char* contains;
        const char* ends;
    };

    const Case cases[] = {
        { 1, "BASS SIDECHAIN\n\nBUILT-IN DRUMS\nUse Rumblet as an instrument",
          "an incompatible saved measurement.\n\n", "need their own setup and validation." },
        { 2, "THE LIBRARY BUTTON\n\nLibrary locates",
          "these four subfolders:\n\nlive.studio\nlive.virtuosity\nlive.big-rusty\nlive.unruly\n\nEach kit folder",
          "Full source and license records accompany the library." },
        { 3, "ABOUT KESTRUNE\n\nKestrune makes music production tools",
          "the producer in control", "\n\nVersion 1.0.0\n\nSample author credits and licenses are included with the library. Built with JUCE; Inter font under the SIL Open Font License." },
    };

    for (const auto& c : cases)
    {
        const auto text = textViewOf (*panel, c.page).getText();
        EXPECT_TRUE (text.startsWith (c.starts)) << c.page << ": " << text;
        EXPECT_TRUE (text.contains (c.contains)) << c.page;
        EXPECT_TRUE (text.endsWith (c.ends)) << c.page;
        // Two newlines separate paragraphs, so three in a row mean an empty one. Page 3 has four
        // in a row on purpose and is exempt.
        EXPECT_FALSE (text.contains ("\n\n\n") && c.page != 3) << c.page << ": no stray empty paragraphs";
    }

    // The maker's page has one empty paragraph between its two introductions.
    EXPECT_TRUE (textViewOf (*panel, 3).getText().contains (".\n\n\n\nKestrune is"));
}

TEST (HelpPanel, FourTabsOverReadOnlyScrollingPagesWithTheLinkOnlyOnTheMakersPage)
{
    auto panel = makePanel (true);
    auto& tabs = panel->getTabs();

    // The tabs sit 8 pixels inside the 576 by 362 panel on every side: 576 - 16 = 560 and 362 - 16
    // = 346.
    EXPECT_EQ (tabs.getBounds(), juce::Rectangle<int> (8, 8, 560, 346));
    EXPECT_EQ (tabs.getTabBarDepth(), 30);
    EXPECT_EQ (tabs.getOrientation(), juce::TabbedButtonBar::TabsAtTop);
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Guide", "Sidechain", "Library", "Kestrune" }));

    for (int page = 0; page < 4; ++page)
    {
        SCOPED_TRACE (page);
        EXPECT_EQ (tabs.getTabBackgroundColour (page), juce::Colour (0xff15343e));

        auto* content = tabs.getTabContentComponent (page);
        auto& text = textViewOf (*panel, page);
        const bool maker = page == 3;

        EXPECT_EQ (text.getName(), "Help text");
        EXPECT_TRUE (text.isMultiLine());
        EXPECT_TRUE (text.isReadOnly());
        EXPECT_FALSE (text.isCaretVisible());
        EXPECT_FALSE (text.isPopupMenuEnabled());
        EXPECT_FLOAT_EQ (text.getFont().getHeight(), 13.0f);
        EXPECT_EQ (text.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff15343e));
        EXPECT_EQ (text.findColour (juce::TextEditor::textColourId), juce::Colour (0xffe8e8e8));
        EXPECT_EQ (text.findColour (juce::TextEditor::outlineColourId), juce::Colour (0x00000000));

        // The text reaches 8 pixels above the page's bottom, or makes room for the link.
        const auto page_ = content->getLocalBounds();
        // On the maker's page the text ends 8 + 36 = 44 pixels above the bottom. The link starts
        // 40 above it and is 30 high, which leaves a gap of 4 above the link and 10 below.
        EXPECT_EQ (text.getBounds(), page_.reduced (8).withTrimmedBottom (maker ? 36 : 0));

        auto* link = linkOf (*panel, page);
        // A hidden link on another page would also pass: what counts is whether one can be seen.
        EXPECT_EQ (link != nullptr && link->isVisible(), maker);
        // EXPECT does not stop the test, so a missing link must be ruled out again before it is
        // dereferenced.
        if (maker && link != nullptr)
        {
            EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (16, page_.getHeight() - 40, page_.getWidth() - 32, 30));
            EXPECT_EQ (link->getURL().toString (false), rbl::HelpPanel::makerWebsite);
            EXPECT_EQ (link->findColour (juce::HyperlinkButton::textColourId), juce::Colour (0xff06bec2));
            EXPECT_EQ (link->getTooltip(), "Open the official Kestrune website in your browser.");
        }
    }

    // Long pages open at their first line and scroll vertically.
    tabs.setCurrentTabIndex (0);
    auto& guide = textViewOf (*panel, 0);
    auto& viewport = viewportOf (guide);
    EXPECT_EQ (viewport.getViewPosition(), juce::Point<int> (0, 0));
    // The text has to be taller than its view, otherwise there would be nothing to scroll and no
    // reason for the bar.
    EXPECT_GT (guide.getTextHeight(), guide.getHeight());
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
}

TEST (HelpPanel, TextCannotBeEdited)
{
    auto panel = makePanel (false);
    auto& text = textViewOf (*panel, 1);
    const auto before = text.getText();

    // With the caret at the start, the delete key has text after it that an editable view would
    // remove.
    text.setCaretPosition (0);
    // Keys go straight to the editor, so the test needs no window or keyboard focus.
    for (const auto& key : { juce::KeyPress ('x', 0, 'x'), juce::KeyPress (juce::KeyPress::returnKey),
                             juce::KeyPress (juce::KeyPress::deleteKey), juce::KeyPress (juce::KeyPress::backspaceKey) })
        text.keyPressed (key);

    EXPECT_EQ (text.getText(), before);
}
