/*
 * Checks the look-and-feel without opening a window. Colours, typefaces and embedded resources are
 * compared with expected values, while the knob and the combo box are drawn into transparent
 * memory images whose pixels are then read back. The drawing tests rely on the small helpers at
 * the top to create, measure and compare those images. Each test works on its own, and the
 * positions sampled in the drawing tests repeat the proportions of the drawing, so a change of the
 * geometry has to be made here as well.
 */
#include "editor/RblLookAndFeel.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The image starts fully transparent, which lets the knob test take any alpha as something drawn.
// The software type is named outright so that the pixels do not depend on the platform's native
// renderer.
juce::Image blank (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// The sum runs from 0 for equal colours to 4. Alpha counts as well, so an untouched transparent
// pixel is at least 1 away from any opaque colour.
float distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getFloatRed() - b.getFloatRed()) + std::abs (a.getFloatGreen() - b.getFloatGreen())
         + std::abs (a.getFloatBlue() - b.getFloatBlue()) + std::abs (a.getFloatAlpha() - b.getFloatAlpha());
}

// Only the size of the first image sets the range, so both must have the same size for the answer
// to mean equality.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST (LookAndFeel, SetsTheColourScheme)
{
    rbl::RblLookAndFeel laf;

    const std::pair<int, juce::uint32> colours[] = {
        { juce::ComboBox::backgroundColourId, 0xff102a32 },
        { juce::ComboBox::textColourId, 0xff06bec2 },
        { juce::ComboBox::outlineColourId, 0x9906bec2 },
        { juce::PopupMenu::backgroundColourId, 0xff081c25 },
        { juce::PopupMenu::textColourId, 0xffe8e8e8 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff3c555e },
        { juce::TextButton::buttonColourId, 0xff102a32 },
        { juce::TextButton::buttonOnColourId, 0xff12676b },
        { juce::TextButton::textColourOffId, 0xffe8e8e8 },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::Slider::thumbColourId, 0xff06bec2 },
        { juce::Slider::trackColourId, 0xff049295 },
        { juce::Slider::backgroundColourId, 0xff081c25 },
        { juce::Slider::textBoxTextColourId, 0xffe8e8e8 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Label::textColourId, 0xffe8e8e8 },
    };

    // The comparison includes alpha, so the outline must keep its 0x99 and the slider's text box
    // must stay fully transparent.
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (laf.findColour (id).getARGB(), argb) << std::hex << id;
}

TEST (LookAndFeel, EveryFontIsTheEmbeddedInterRegular)
{
    rbl::RblLookAndFeel laf;

    const auto plain = laf.getTypefaceForFont (juce::Font (12.0f));
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->getName(), "Inter");
    EXPECT_EQ (plain->getStyle(), "Regular");

    // Typeface pointers are compared, not names: another size, family or style must return the
    // very same object, so even bold italic Serif ends up as the plain face.
    for (const auto& font : { juce::Font (17.0f), juce::Font ("Serif", 30.0f, juce::Font::bold | juce::Font::italic) })
        EXPECT_EQ (laf.getTypefaceForFont (font), plain);
}

TEST (LookAndFeel, EmbedsSevenResourcesInOrderAtTheirPixelSizes)
{
    struct Resource
    {
        const char* name;
        const char* file;
        int width, height; // 0 for the font
    };

    // Resource names are file names turned into identifiers: a dot becomes an underscore, but the
    // dash is dropped, so Inter-Regular.ttf is found as InterRegular_ttf.
    const Resource resources[] = {
        { "logo_top_2x_png", "logo_top_2x.png", 472, 102 },
        { "drum_kit_2x_png", "drum_kit_2x.png", 160, 46 },
        { "cave_factor_2x_png", "cave_factor_2x.png", 204, 46 },
        { "gravel_shine_2x_png", "gravel_shine_2x.png", 214, 55 },
        { "sidechain_bass_2x_png", "sidechain_bass_2x.png", 244, 43 },
        { "knob_png", "knob.png", 213, 215 },
        { "InterRegular_ttf", "Inter-Regular.ttf", 0, 0 },
    };

    // Stops the test on a wrong count, because the loop below indexes the lists with a fixed 7.
    ASSERT_EQ (BinaryData::namedResourceListSize, 7);

    for (int i = 0; i < 7; ++i)
    {
        const auto& r = resources[i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.file);

        int size = 0;
        const auto* data = BinaryData::getNamedResource (r.name, size);
        ASSERT_NE (data, nullptr) << r.name;

        // The font has no pixel size and is only checked for being present under its name.
        if (r.width > 0)
        {
            const auto image = juce::ImageCache::getFromMemory (data, size);
            EXPECT_EQ (image.getWidth(), r.width) << r.name;
            EXPECT_EQ (image.getHeight(), r.height) << r.name;
            EXPECT_TRUE (image.hasAlphaChannel()) << r.name;
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << r.name << ": transparent ground";
        }
    }
}

// The pointer is found by sampling the eleven tick directions halfway along it: it must stand on
// the first tick at the minimum, straight up at the middle and on the last tick at the maximum.
TEST (LookAndFeel, KnobPointerStandsOnTheTickOfItsValue)
{
    rbl::RblLookAndFeel laf;
    juce::Slider slider;
    // These are -150 and +150 degrees, measured clockwise from straight up, so eleven ticks stand
    // 30 degrees apart.
    const float start = -2.6179938f, end = 2.6179938f;
    constexpr int width = 106, height = 76;

    // The radius follows the height, the smaller dimension, and repeats it as a literal: 76 * 0.42
    // gives 31.92, and side 79.8. Changing the height means changing this line too.
    const float r = 76.0f * 0.42f, side = 2.5f * r;
    const float cx = width * 0.5f, cy = height * 0.5f;

    const auto pixelAt = [&] (const juce::Image& image, float angle, float radius) {
        // Angle 0 points up and y grows downwards, hence sine for x and a subtracted cosine for y.
        return image.getPixelAt (juce::roundToInt (cx + std::sin (angle) * radius),
                                 juce::roundToInt (cy - std::cos (angle) * radius));
    };

    // Ticks are thinner than a pixel: look at the pixel and its neighbours.
    const auto alphaNear = [&] (const juce::Image& image, float angle, float radius) {
        const int x = juce::roundToInt (cx + std::sin (angle) * radius);
        const int y = juce::roundToInt (cy - std::cos (angle) * radius);
        int alpha = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                alpha = juce::jmax (alpha, (int) image.getPixelAt (x + dx, y + dy).getAlpha());
        return alpha;
    };

    struct Case
    {
        float position;
        int tick;
    };

    // With ten equal steps the tick is ten times the position: 0.3 gives -150 + 0.3 * 300 = -60
    // degrees, which is tick 3.
    for (const auto& c : { Case { 0.0f, 0 }, Case { 0.5f, 5 }, Case { 1.0f, 10 }, Case { 0.3f, 3 } })
    {
        auto image = blank (width, height);
        {
            juce::Graphics g (image);
            laf.drawRotarySlider (g, 0, 0, width, height, c.position, start, end, slider);
        }

        int nearest = -1;
        // Above the largest possible distance of 4, so the first tick always replaces it.
        float best = 100.0f;
        for (int i = 0; i <= 10; ++i)
        {
            const float angle = start + (float) i * (end - start) / 10.0f;
            const float d = distance (pixelAt (image, angle, 0.24f * side), juce::Colour (0xff32807f));
            if (d < best)
            {
                best = d;
                nearest = i;
            }

            // Every tick shows outside the cap; the gaps between them stay clear.
            EXPECT_GT (alphaNear (image, angle, 0.95f * r), 40) << "tick " << i;
            // Eleven ticks enclose ten gaps; the open stretch below the knob is not sampled. A
            // gap's middle lies about 8 pixels from its ticks, well beyond the one-pixel search.
            if (i < 10)
            {
                EXPECT_LT (alphaNear (image, angle + 0.5f * (end - start) / 10.0f, 0.95f * r), 20) << "gap " << i;
            }
        }

        EXPECT_EQ (nearest, c.tick) << c.position;
        // Some tick is always nearest, even on an image without a pointer, so the colour must also
        // really match.
        EXPECT_LT (best, 0.35f) << c.position;
    }
}

TEST (LookAndFeel, ComboBoxIsFlatWithAChevronAndIgnoresThePressedState)
{
    rbl::RblLookAndFeel laf;
    juce::ComboBox box;
    constexpr int width = 270, height = 34;

    auto up = blank (width, height), down = blank (width, height);
    {
        juce::Graphics g (up);
        laf.drawComboBox (g, width, height, false, 0, 0, width, height, box);
    }
    {
        juce::Graphics g (down);
        // Both the pressed flag and the button rectangle differ from the first call, so equal
        // images show that neither affects the drawing.
        laf.drawComboBox (g, width, height, true, 240, 0, 30, height, box);
    }

    EXPECT_TRUE (sameImages (up, down));
    EXPECT_EQ (up.getPixelAt (width / 2, height / 2), juce::Colour (0xff102a32));
    // This samples x 255, the middle of the rightmost 30 pixels, at y 18; the check after it looks
    // at y 8 in the same column.
    EXPECT_GT (distance (up.getPixelAt (width - 15, juce::roundToInt (height * 0.57f) - 1), juce::Colour (0xff102a32)), 0.3f)
        << "chevron tip";
    EXPECT_EQ (up.getPixelAt (width - 15, height / 4), juce::Colour (0xff102a32)) << "nothing above the chevron";
}
