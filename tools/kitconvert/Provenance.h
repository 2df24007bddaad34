#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kitconvert
{
// One paragraph of a machine-readable Debian copyright file: its fields in order, with
// continuation lines kept as written (leading space, " ." for blank lines).
struct CopyrightParagraph
{
    juce::StringPairArray fields; // lower-case field name -> value (first line + continuation)
    juce::String text;            // the paragraph verbatim

    juce::String get (const char* name) const { return fields[juce::String (name).toLowerCase()]; }
};

std::vector<CopyrightParagraph> parseCopyrightFile (const juce::String& text);

// Where a kit folder came from on this machine.
struct PackageInfo
{
    juce::String package; // empty when no installed package lists the folder
    juce::String version;
    juce::String sourcePackage; // the Debian source package (the package itself when unnamed)
    juce::File copyrightFile;
    CopyrightParagraph filesParagraph;   // the paragraph whose Files pattern covers the kit
    CopyrightParagraph licenceParagraph; // the stand-alone License paragraph, when there is one
    juce::String licenceName;            // first line of the License field
};

// Looks the kit folder up in the installed hydrogen packages and their copyright files.
PackageInfo findPackageInfo (const juce::File& kitFolder, const juce::StringArray& candidatePackages);

// The same for one installed file, whose copyright paragraph covers one of the upstream paths.
PackageInfo findFilePackageInfo (const juce::File& file, const juce::StringArray& candidatePackages, const juce::StringArray& paths);

// The full licence text for LICENSE.txt: the copyright file's licence paragraph, plus the
// system's copy of any licence it refers to under /usr/share/common-licenses.
juce::String licenceText (const PackageInfo& info);
} // namespace kitconvert
