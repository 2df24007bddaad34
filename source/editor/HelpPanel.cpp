/*
 * Builds the text of the user guide and shows it in a tabbed panel. The text functions assemble
 * each page from two joiners, one for line breaks inside a paragraph and one for the empty lines
 * between paragraphs. getPageText picks a page by index, and the panel's constructor wraps each
 * result in a scrolling, read-only page that the tab component then owns. The edition flag is used
 * only while the text is built and is not stored, so an existing panel can't switch editions.
 * Sizes flow downwards: the panel sizes the tabs, the tabs size the pages, and each page places
 * its text and link.
 */
#include "editor/HelpPanel.h"

#include "editor/RblLookAndFeel.h"
#include "library/KitCatalog.h"

#include "RumbletVersion.h"

namespace rbl
{
// A plain pointer to a literal needs no run-time initialisation, so it can be read even while
// other static objects are still being constructed.
const char* const HelpPanel::makerWebsite = "https://www.kestrune.com";

namespace
{
// A page text: paragraphs separated by an empty line; a paragraph of several lines keeps them on
// lines of their own.
juce::String paragraphs (std::initializer_list<juce::String> items)
{
    // The separator goes only between items, so the result neither starts nor ends with one. An
    // empty item still gets its separators: "a", "", "b" gives "a", four line breaks, then "b".
    return juce::StringArray (items).joinIntoString ("\n\n");
}

// Joins a heading and its body, or a list, with single line breaks. As long as no item is empty
// the result holds no empty line, so paragraphs() can take it as one item and it stays one visible
// block.
juce::String lines (std::initializer_list<juce::String> items)
{
    return juce::StringArray (items).joinIntoString ("\n");
}

// The part of the Guide that depends on the edition. As in the other page texts, the literals
// should stay plain ASCII: juce::String's constructor from const char* asserts on other
// characters, which would need an explicit UTF-8 conversion.
juce::String guideOpening (bool fxEdition)
{
    // The line breaks added at the end of either branch separate the opening from the text
    // guideText appends. paragraphs() leaves none at its end, so without them the first control
    // heading would follow straight on from the last sentence.
    if (fxEdition)
        return paragraphs ({ "RUMBLET FX",
                             "Processes audio from another drum plugin on the same track. With Built-in drums off, it estimates the kick for Auto Kick Balance.",
                             lines ({ "DRUM SOURCE",
                                      "Place FX after the other drum plugin and leave Built-in drums off (the default). No separate kick output or MIDI routing is required. Turn Built-in drums on only to play the supplied kits from MIDI instead of the incoming drum audio." }) })
             + "\n\n";

    // The kit names and note numbers are typed out here and not read from the catalog, so a change
    // to the kits or their note mapping has to be repeated by hand.
    return paragraphs ({ "RUMBLET",
                         "Plays the four supplied acoustic drum kits from MIDI. Use it as an instrument on a MIDI track.",
                         lines ({ "DRUM KIT",
                                  "Live Studio is the default. Choose Live Soft Beater, Live Vintage or Live Raw for another kit. GM notes: kick 35/36, snare 38/40, hats 42/44/46, toms 41/43/45/47/48/50, crash 49 and ride 51. Turning Built-in drums off silences this instrument; use Rumblet FX for another plugin's audio." }) })
         + "\n\n";
}

// Appends the edition-independent sections to the opening. Control ranges and times are fixed
// text: the 8 seconds has to be kept in step with KickBalanceAnalyzer::minimumLearnSeconds, which
// is 8.0.
juce::String guideText (bool fxEdition)
{
    // The last paragraph is empty: the guide ends on an empty line.
    return guideOpening (fxEdition)
         + paragraphs ({ lines ({ "CAVE FACTOR (0 to 10)",
                                  "0 is dry. Turn up for a large, dark cave reverb. 5 is a moderate blend; 10 is a strong effect. Double-click to return to 0." }),
                         lines ({ "GRAVEL SHINE (-5 to +5)",
                                  "0 leaves the tone unchanged. Turn left for a darker, muffled sound, or right for less bass and more clarity. Double-click to return to 0." }),
                         lines ({ "AUTO KICK BALANCE",
                                  "Route bass to the external sidechain (see Sidechain). Enable Auto Kick Balance and play a representative passage with both kick and bass for at least 8 seconds and until Ready. Use Balance Trim for less or more kick. Relearn starts a new measurement; a previous valid correction is held while relearning. Turning Auto off bypasses its correction and trim." }),
                         lines ({ "PROJECT RECALL",
                                  "Save your DAW project to retain the kit, controls, on/off choices and completed compatible kick measurement for this instance. Changing kit, sound source or external drum level calls for Relearn. Ready confirms a measurement; use your ears for the final balance." }),
                         "" });
}

// Takes no edition flag, so both editions show the instrument setup and the FX setup side by side.
// The STATUS section explains the six BalanceStatus values in their enum order; a status that is
// added or renamed needs its explanation changed here too.
juce::String sidechainText()
{
    return paragraphs ({ "BASS SIDECHAIN",
                         lines ({ "BUILT-IN DRUMS",
                                  "Use Rumblet as an instrument on a MIDI track, with Built-in drums on. Send the bass track to the plugin's external Bass Sidechain input using your DAW's routing." }),
                         lines ({ "EXTERNAL DRUMS",
                                  "Place Rumblet FX after another drum plugin on the same track. Leave Built-in drums off. Send the bass track to the FX plugin's external Bass Sidechain input. No separate kick output or MIDI routing is required." }),
                         lines ({ "ROUTING",
                                  "Sidechain setup and availability depend on your DAW and plugin format. Follow your DAW's instructions. The reference signal should represent the bass as heard in the mix. Keep the bass track routed normally to the mix as well." }),
                         lines ({ "MEASURING",
                                  "Enable Auto Kick Balance. Play a representative passage with both kick and bass for at least 8 seconds, and keep playing until Ready. Use Balance Trim if needed. Relearn starts a new measurement; a previous valid correction stays active while relearning. The bass sidechain is only an analysis reference and is never mixed into the output." }),
                         lines ({ "FX LIMITS",
                                  "The kick is estimated from the full drum mix. Low toms and overlapping low frequencies from other drums can be affected; weak or bright kicks may be missed. Cave Factor and Gravel Shine process the whole drum mix. Listen and use Relearn after changing the external kit or level." }),
                         lines ({ "STATUS",
                                  "Auto off: correction and trim are bypassed. Waiting for bass: no usable bass has been measured recently; check routing and play bass. This status cannot distinguish silence from an unconnected sidechain. Waiting for kick: play representative kick hits with bass. Learning: keep playing. Ready: the completed result is held; fine-tune Trim if needed. Relearn needed: click Relearn after a source/library change or an incompatible saved measurement." }),
                         "A step-by-step sidechain walkthrough for REAPER is supplied with the download. Other DAWs and plugin formats need their own setup and validation." });
}

// The four folder names come from KitCatalog::identity, so they follow the catalog when an
// identity changes. The indices 0 to 3 and the word "four" in the text are fixed, however: a
// further kit would not be listed until both are edited.
juce::String libraryText()
{
    // The doubled backslashes in the Windows paths are C++ escapes; the page shows single ones.
    return paragraphs ({ "THE LIBRARY BUTTON",
                         "Library locates the supplied sample library, including after you move it. It is not a sample browser and does not import your own kits.",
                         lines ({ "TO MOVE THE LIBRARY",
                                  "Move or copy the entire Content folder yourself, keeping its structure intact. Then click Library and select Content at the new location. The button remembers the location; it does not move files for you." }),
                         "Choose the Content folder containing these four subfolders:",
                         lines ({ KitCatalog::identity (0), KitCatalog::identity (1), KitCatalog::identity (2), KitCatalog::identity (3) }),
                         "Each kit folder contains kit.json, Audio with FLAC files, and license/provenance files. Use the complete supplied library. Keep those files together.",
                         lines ({ "WINDOWS",
                                  "Extract the complete Windows archive. Copy both complete .vst3 folders to C:\\Program Files\\Common Files\\VST3. Keep Content in a permanent location; C:\\ProgramData\\Kestrune\\Rumblet\\Content is recommended. If the library is not found, click Library and select Content, not a single kit folder. See the installation notes in the download for details." }),
                         lines ({ "macOS",
                                  "Follow the instructions supplied with your Mac download. Keep the supplied Content folder in a permanent location, then select it with Library. Do not select Audio, a single kit folder or a plugin bundle." }),
                         lines ({ "REMEMBERING THE LOCATION",
                                  "Your Library choice is saved for this user account on this computer. The samples are not stored inside the DAW project. If you move them again, select Content at its new location." }),
                         lines ({ "CAN I ADD MY OWN WAV OR SFZ FILES?",
                                  "No. This version has four curated kits. Copying samples or extra folders into Content does not create menu entries. FX with Built-in drums off uses incoming audio and does not need this sample library." }),
                         lines ({ "EARLIER PROJECTS",
                                  "Previous Live kits are recalled by their original library identity even though the menu order changed. Earlier electronic kits are not included in this edition: those projects fall back to Live Studio and require Relearn. Keep the earlier edition available for exact recall of an electronic kit." }),
                         lines ({ "CREDITS",
                                  "The kits are made from free drum sample sets of the Hydrogen drum machine: Live Studio from ForzeeStereo (GPL-2), Live Soft Beater from BJA_Pacific (CC BY-SA 3.0 US), Live Vintage from GMRockKit (GPL-2 or later) and Live Raw from Millo_MultiLayered2 (GPL-2). Full source and license records accompany the library." }) });
}

juce::String makerText()
{
    // The empty item widens the gap: its two separators meet, giving four line breaks, or three
    // empty lines, before the next paragraph. RUMBLET_VERSION must be a string literal, because it
    // is joined to "Version " by literal concatenation at compile time; a bare number would not
    // compile.
    return paragraphs ({ "ABOUT KESTRUNE",
                         "Kestrune makes music production tools that keep the producer in control, such as Fieldmark, a mix reference meter. Rumblet provides a simple acoustic kit to play drum parts.",
                         "",
                         "Kestrune is an independent studio based in Bristol, England. Visit our website for products, news and contact details.",
                         "Version " RUMBLET_VERSION,
                         "Sample author credits and licenses are included with the library. Built with JUCE; Inter font under the SIL Open Font License." });
}

// One read-only, scrolling page of text; the maker's page adds a link to the web site below it.
class HelpPage : public juce::Component
{
public:
    HelpPage (const juce::String& text, bool withLink)
        : showsLink (withLink)
    {
        textView.setName ("Help text");
        // The second argument turns on word wrap. Each paragraph body is one long line, so without
        // it the text would run off to the right.
        textView.setMultiLine (true, true);
        textView.setReadOnly (true);
        textView.setScrollbarsShown (true);
        textView.setCaretVisible (false);
        // Only the right-click menu goes; a read-only editor still lets the reader select text and
        // copy it with the keyboard.
        textView.setPopupMenuEnabled (false);
        textView.setFont (juce::Font (13.0f));
        textView.setColour (juce::TextEditor::backgroundColourId, panelColour);
        textView.setColour (juce::TextEditor::textColourId, textColour);
        // Alpha 0 hides the editor's frame, so the text area blends into the tab page, which has
        // the same panelColour background.
        textView.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
        textView.setIndents (8, 8);
        // Has to follow the font and text colour calls: TextEditor styles text as it is inserted
        // and does not restyle what it already holds. The false suppresses the change
        // notification.
        textView.setText (text, false);

        linkButton.setColour (juce::HyperlinkButton::textColourId, accentColour);
        linkButton.setTooltip ("Open the official Kestrune website in your browser.");

        addAndMakeVisible (textView);

        // On pages without a link the button still exists as a member but gets no parent, so it is
        // neither drawn nor clickable, and setting its colour or bounds has no visible effect.
        if (showsLink)
            addAndMakeVisible (linkButton);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (8);

        // Keeps the text clear of the link, whose bounds are worked out separately below, so both
        // sets of numbers must change together. At a height of 400 the text spans 8 to 356 (392 -
        // 36) and the button 360 to 390, a gap of 4 pixels.
        if (showsLink)
            area.removeFromBottom (36);

        textView.setBounds (area);
        linkButton.setBounds (16, getHeight() - 40, getWidth() - 32, 30);

        // A text editor built at zero size starts scrolled a line or two down; the page is only
        // sized once, so this puts the first line at the top without undoing later scrolling.
        textView.scrollEditorToPositionCaret (0, 0);
    }

private:
    juce::TextEditor textView;
    // The visible label is separate from the address that is opened, so a new web site means
    // changing both this text and makerWebsite.
    juce::HyperlinkButton linkButton { "www.kestrune.com", juce::URL (HelpPanel::makerWebsite) };
    // Set once in the constructor, and read again by resized to decide whether to reserve the
    // strip for the link.
    bool showsLink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpPage)
};
} // namespace

// Needs no panel, being static. Only page 0 looks at fxEdition, and an index outside 0 to 3,
// negative ones included, gives an empty string.
juce::String HelpPanel::getPageText (bool fxEdition, int pageIndex)
{
    switch (pageIndex)
    {
        // clang-format off
        case 0:  return guideText (fxEdition);
        // The case numbers are tab positions: they must keep the order of the names array in the
        // constructor, or a tab would show another page's text.
        case 1:  return sidechainText();
        case 2:  return libraryText();
        case 3:  return makerText();
        default: return {};
            // clang-format on
    }
}

HelpPanel::HelpPanel (bool fxEdition)
{
    // With the tabs at the top, the depth is the height of the tab strip in pixels.
    tabs.setTabBarDepth (30);

    const char* const names[] = { "Guide", "Sidechain", "Library", "Kestrune" };

    // The final true hands the page to the TabbedComponent, which deletes it; that is why the bare
    // new has no matching delete here. Index 3 is the maker's page, the one that gets the link.
    for (int i = 0; i < 4; ++i)
        tabs.addTab (names[i], panelColour, new HelpPage (getPageText (fxEdition, i), i == 3), true);

    addAndMakeVisible (tabs);
}

// Nothing to release by hand: destroying the tabs member also deletes the pages it owns.
HelpPanel::~HelpPanel() = default;

void HelpPanel::paint (juce::Graphics& g)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);

    // The half-pixel inset keeps the whole stroke inside the component. The 0.7 wide line centred
    // on 0.5 covers 0.15 to 0.85, whereas centred on 0 its outer half would be clipped. jmax stops
    // the size going negative while the panel is still 0 wide or high.
    const juce::Rectangle<float> outline (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f),
                                          juce::jmax (0.0f, (float) getHeight() - 1.0f));
    g.setColour (panelOutlineColour);
    g.drawRoundedRectangle (outline, 10.0f, 0.7f);
}

void HelpPanel::resized()
{
    // The 8 pixel margin leaves the painted background visible as a border and keeps the square
    // corners of the tabs inside the panel's rounded ones, which have a radius of 10.
    tabs.setBounds (getLocalBounds().reduced (8));
}
} // namespace rbl
