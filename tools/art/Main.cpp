// Draws the editor's pictures: the product logo, the four caption letterings and the knob cap.
// Run once after changing a drawing and commit the PNGs it writes:
//
//     build/tools/art/rumblet_art resources
//
// The installer's icon is drawn at packaging time instead, into a folder of its own:
//
//     build/tools/art/rumblet_art FOLDER --icon
//
// The lettering uses Debian's fonts-inter (SIL Open Font License), read at run time.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
const juce::File interFolder ("/usr/share/fonts/opentype/inter");

const juce::Colour captionColour (0xff6c8b95);
const juce::Colour logoTextColour (0xffe8e8e8);
const juce::Colour accentColour (0xff06bec2);

juce::Typeface::Ptr loadTypeface (const juce::String& fileName)
{
    juce::MemoryBlock data;

    if (! interFolder.getChildFile (fileName).loadFileAsData (data))
    {
        std::cerr << "cannot read " << interFolder.getChildFile (fileName).getFullPathName() << " (install fonts-inter)\n";
        return nullptr;
    }

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

// The glyph outlines of a line of text starting at x on the baseline y.
juce::GlyphArrangement layoutText (const juce::Font& font, const juce::String& text, float x, float y)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, x, y);
    return glyphs;
}

// Italic letters, each slightly turned, raised or lowered and sized, as a quick pen would leave
// them; a loose stroke under the word finishes the hand-written look. The whole drawing is
// centred in the picture.
juce::Image drawCaption (const juce::Typeface::Ptr& face, const juce::String& text, int width, int height,
                         float fontHeight, juce::int64 seed)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    juce::Random random (seed);
    const auto font = juce::Font (face).withHeight (fontHeight).withExtraKerningFactor (0.02f);
    auto glyphs = layoutText (font, text, 0.0f, 0.0f);

    juce::Path letters;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace())
            continue;

        juce::Path outline;
        glyph.createPath (outline);

        const auto pivot = juce::Point<float> (glyph.getLeft() + glyph.getBounds().getWidth() * 0.5f, glyph.getBaselineY());
        const auto angle = juce::degreesToRadians (random.nextFloat() * 7.0f - 3.5f);
        const auto scale = 0.94f + random.nextFloat() * 0.1f;
        const auto lift = random.nextFloat() * 2.4f - 1.2f;

        outline.applyTransform (juce::AffineTransform::translation (-pivot.x, -pivot.y)
                                    .scaled (scale)
                                    .rotated (angle)
                                    .translated (pivot.x, pivot.y + lift));
        letters.addPath (outline);
    }

    // The baseline drifts upwards a little along the word.
    letters.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (-1.5f)));

    const auto textBounds = letters.getBounds();
    juce::Path underline;
    const float y0 = textBounds.getBottom() + fontHeight * 0.08f;
    underline.startNewSubPath (textBounds.getX() + 2.0f, y0 + 1.5f);
    underline.cubicTo (textBounds.getX() + textBounds.getWidth() * 0.35f, y0 - 1.0f,
                       textBounds.getX() + textBounds.getWidth() * 0.7f, y0 + 2.5f,
                       textBounds.getRight() - 1.0f, y0 - 0.5f);

    juce::Path stroke;
    juce::PathStrokeType (fontHeight * 0.06f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (stroke, underline);

    juce::Path drawing (letters);
    drawing.addPath (stroke);

    const auto area = juce::Rectangle<float> ((float) width, (float) height).reduced (3.0f);
    drawing.applyTransform (drawing.getTransformToScaleToFit (area, true, juce::Justification::centred));

    // A thin outline of the same colour rounds the type into a pen line.
    g.setColour (captionColour);
    g.fillPath (drawing);
    g.strokePath (drawing, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

// The mark: a drum shell with its head and two beats rippling from it, in the logo's
// coordinates (inside 8, 8, 76 x 76).
void drawDrumMark (juce::Graphics& g)
{
    const juce::Rectangle<float> head (10.0f, 24.0f, 72.0f, 24.0f);
    juce::Path shell;
    shell.startNewSubPath (head.getX(), head.getCentreY());
    shell.lineTo (head.getX(), head.getCentreY() + 34.0f);
    shell.addCentredArc (head.getCentreX(), head.getCentreY() + 34.0f, head.getWidth() * 0.5f, head.getHeight() * 0.5f,
                         0.0f, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi);
    shell.lineTo (head.getRight(), head.getCentreY());
    g.setColour (accentColour.withAlpha (0.35f));
    g.fillPath (shell);
    g.setColour (accentColour);
    g.strokePath (shell, juce::PathStrokeType (3.0f));
    g.fillEllipse (head);
    g.setColour (juce::Colour (0xff081c25));
    g.drawEllipse (head.reduced (7.0f, 4.0f), 2.0f);

    g.setColour (accentColour.withAlpha (0.8f));
    for (int i = 0; i < 2; ++i)
    {
        juce::Path ripple;
        const float radius = 12.0f + 9.0f * (float) i;
        ripple.addCentredArc (head.getCentreX(), head.getY() - 2.0f, radius * 1.6f, radius * 0.6f, 0.0f,
                              -1.0f, 1.0f, true);
        g.strokePath (ripple, juce::PathStrokeType (2.6f - 0.8f * (float) i, juce::PathStrokeType::curved,
                                                    juce::PathStrokeType::rounded));
    }
}

// A drum seen from above and aside, then the product name, spaced out.
juce::Image drawLogo (const juce::Typeface::Ptr& face)
{
    constexpr int width = 472, height = 102;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    drawDrumMark (g);

    // The name.
    const auto font = juce::Font (face).withHeight (78.0f).withExtraKerningFactor (0.12f);
    auto glyphs = layoutText (font, "RUMBLET", 0.0f, 0.0f);
    juce::Path name;
    glyphs.createPath (name);
    name.applyTransform (name.getTransformToScaleToFit ({ 104.0f, 20.0f, 362.0f, 62.0f }, true, juce::Justification::centredLeft));

    g.setColour (logoTextColour);
    g.fillPath (name);

    // A short accent bar under the name ties the mark and the name together.
    g.setColour (accentColour);
    g.fillRoundedRectangle (106.0f, 88.0f, 64.0f, 5.0f, 2.5f);
    return image;
}

// A flat teal disc with a lighter rim over a soft shadow; outside the shadow the picture is clear
// so the knob's tick marks show through.
juce::Image drawKnobCap()
{
    constexpr int width = 213, height = 215;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    const float cx = width * 0.5f, cy = height * 0.5f;
    const float discRadius = 72.0f;

    // Shadow: concentric rings, darkest at the disc's edge, gone before the tick marks start.
    for (float r = discRadius + 5.0f; r > discRadius - 6.0f; r -= 0.5f)
    {
        const float t = juce::jlimit (0.0f, 1.0f, (discRadius + 5.0f - r) / 11.0f);
        g.setColour (juce::Colours::black.withAlpha (0.05f * t));
        g.fillEllipse (cx - r, cy + 2.5f - r, r * 2.0f, r * 2.0f);
    }

    const auto disc = juce::Rectangle<float> (discRadius * 2.0f, discRadius * 2.0f).withCentre ({ cx, cy });
    g.setColour (juce::Colour (0xff3d8189));
    g.fillEllipse (disc);
    g.setColour (juce::Colour (0xff1a4850));
    g.fillEllipse (disc.reduced (4.5f));

    // A faint inner ring keeps the flat face from looking empty.
    g.setColour (juce::Colour (0xff235a62));
    g.drawEllipse (disc.reduced (14.0f), 1.2f);
    return image;
}

// The Windows icon: the drum mark on the editor's dark panel, in one square size.
juce::Image drawIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto s = (float) size;

    g.setColour (juce::Colour (0xff15343e));
    g.fillRoundedRectangle (0.0f, 0.0f, s, s, s * 0.18f);

    const juce::Rectangle<float> mark (8.0f, 8.0f, 76.0f, 76.0f);
    g.addTransform (juce::AffineTransform::fromTargetPoints (mark.getTopLeft(), juce::Point<float> (s * 0.1f, s * 0.08f),
                                                             mark.getTopRight(), juce::Point<float> (s * 0.9f, s * 0.08f),
                                                             mark.getBottomLeft(), juce::Point<float> (s * 0.1f, s * 0.88f)));
    drawDrumMark (g);
    return image;
}

// The installer wizard's side picture on its first and last pages (164 x 314, as NSIS's Modern UI
// lays it out): the mark over the logo's dark blue, fading into the panel colour.
juce::Image drawWizardSide()
{
    constexpr int width = 164, height = 314;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff081c25), 0.0f, 0.0f, juce::Colour (0xff15343e), 0.0f, (float) height, false));
    g.fillAll();

    const juce::Rectangle<float> mark (8.0f, 8.0f, 76.0f, 76.0f);
    g.addTransform (juce::AffineTransform::fromTargetPoints (mark.getTopLeft(), juce::Point<float> (22.0f, 40.0f),
                                                             mark.getTopRight(), juce::Point<float> (142.0f, 40.0f),
                                                             mark.getBottomLeft(), juce::Point<float> (22.0f, 160.0f)));
    drawDrumMark (g);
    return image;
}

// An uncompressed 24-bit Windows bitmap, which is what NSIS takes for its pictures.
bool writeBmp (const juce::Image& image, const juce::File& file)
{
    const int w = image.getWidth(), h = image.getHeight();
    const int rowBytes = (w * 3 + 3) & ~3;
    juce::MemoryOutputStream out;
    out.write ("BM", 2);
    out.writeInt (54 + rowBytes * h);
    out.writeInt (0);
    out.writeInt (54);
    out.writeInt (40);
    out.writeInt (w);
    out.writeInt (h); // bottom row first
    out.writeShort (1);
    out.writeShort (24);
    out.writeInt (0);
    out.writeInt (rowBytes * h);
    out.writeInt (2835);
    out.writeInt (2835);
    out.writeInt (0);
    out.writeInt (0);

    for (int y = h - 1; y >= 0; --y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            out.writeByte ((char) c.getBlue());
            out.writeByte ((char) c.getGreen());
            out.writeByte ((char) c.getRed());
        }
        out.writeRepeatedByte (0, (size_t) (rowBytes - w * 3));
    }

    if (! file.replaceWithData (out.getData(), out.getDataSize()))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFileName() << ": " << w << " x " << h << "\n";
    return true;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                       : juce::File::getCurrentWorkingDirectory().getChildFile ("resources");
    folder.createDirectory();

    // The installer's icon, in the sizes Windows shows (scripts/package.sh packs them into an
    // .ico), and the wizard's side picture.
    if (argc > 2 && juce::String (argv[2]) == "--icon")
    {
        bool ok = true;
        for (const int size : { 16, 32, 48, 256 })
            ok = writePng (drawIcon (size), folder.getChildFile ("icon_" + juce::String (size) + ".png")) && ok;
        ok = writeBmp (drawWizardSide(), folder.getChildFile ("wizard.bmp")) && ok;
        return ok ? 0 : 1;
    }

    const auto lettering = loadTypeface ("Inter-MediumItalic.otf");
    const auto logoFace = loadTypeface ("Inter-ExtraBold.otf");

    if (lettering == nullptr || logoFace == nullptr)
        return 1;

    struct Caption
    {
        const char* file;
        const char* text;
        int width, height;
        juce::int64 seed;
    };

    const Caption captions[] = {
        // clang-format off
        { "drum_kit_2x.png",       "Drum Kit",       160, 46, 11 },
        { "cave_factor_2x.png",    "Cave Factor",    204, 46, 23 },
        { "gravel_shine_2x.png",   "Gravel Shine",   214, 55, 37 },
        { "sidechain_bass_2x.png", "Sidechain Bass", 244, 43, 41 },
        // clang-format on
    };

    bool ok = writePng (drawLogo (logoFace), folder.getChildFile ("logo_top_2x.png"));

    for (const auto& c : captions)
        ok = writePng (drawCaption (lettering, c.text, c.width, c.height, 40.0f, c.seed), folder.getChildFile (c.file)) && ok;

    ok = writePng (drawKnobCap(), folder.getChildFile ("knob.png")) && ok;
    return ok ? 0 : 1;
}
