#include "kitconvert/Provenance.h"

#include <algorithm>

namespace kitconvert
{
namespace
{
const juce::File dpkgInfoFolder ("/var/lib/dpkg/info");
const juce::File dpkgStatusFile ("/var/lib/dpkg/status");
const juce::File commonLicences ("/usr/share/common-licenses");

// Debian copyright patterns: '*' matches any run of characters (slashes too), '?' one character.
bool matchesPattern (juce::String::CharPointerType pattern, juce::String::CharPointerType path)
{
    for (;;)
    {
        if (pattern.isEmpty())
            return path.isEmpty();

        if (*pattern == '*')
        {
            auto rest = pattern;
            ++rest;
            // Starts at the current character, so '*' may match nothing, and also tries the end of
            // the path before giving up.
            for (auto p = path;; ++p)
            {
                if (matchesPattern (rest, p))
                    return true;
                if (p.isEmpty())
                    return false;
            }
        }

        if (path.isEmpty() || (*pattern != '?' && *pattern != *path))
            return false;
        ++pattern;
        ++path;
    }
}

bool filesFieldCovers (const juce::String& filesField, const juce::String& path)
{
    // Newlines separate patterns too, because parseCopyrightFile joins continuation lines with
    // them.
    for (const auto& pattern : juce::StringArray::fromTokens (filesField, " \t\n", ""))
        if (pattern.isNotEmpty() && matchesPattern (pattern.getCharPointer(), path.getCharPointer()))
            return true;
    return false;
}

// dpkg's status file has the same paragraph layout as a copyright file.
CopyrightParagraph installedPackage (const juce::String& package)
{
    for (const auto& paragraph : parseCopyrightFile (dpkgStatusFile.loadFileAsString()))
        if (paragraph.get ("Package") == package && paragraph.get ("Status").endsWith ("installed"))
            return paragraph;
    return {};
}
} // namespace

std::vector<CopyrightParagraph> parseCopyrightFile (const juce::String& text)
{
    std::vector<CopyrightParagraph> paragraphs;
    CopyrightParagraph current;
    juce::String currentField;

    auto finish = [&] {
        // Several blank lines in a row therefore give no empty paragraphs, and a block of text
        // without a single field is dropped.
        if (current.fields.size() > 0)
            paragraphs.push_back (current);
        current = {};
        currentField = {};
    };

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.trim().isEmpty())
        {
            finish();
            continue;
        }

        // Stored before the line is interpreted, so that licenceText can quote it with its
        // indentation, even when it yields no field.
        current.text << line << "\n";

        if (line.startsWithChar (' ') || line.startsWithChar ('\t'))
        {
            if (currentField.isNotEmpty())
                current.fields.set (currentField, current.fields[currentField] + "\n" + line);
            continue;
        }

        const auto colon = line.indexOfChar (':');
        if (colon <= 0)
            continue;
        currentField = line.substring (0, colon).trim().toLowerCase();
        current.fields.set (currentField, line.substring (colon + 1).trim());
    }
    // The last paragraph need not be followed by a blank line.
    finish();
    return paragraphs;
}

PackageInfo findFilePackageInfo (const juce::File& file, const juce::StringArray& candidatePackages, const juce::StringArray& paths)
{
    PackageInfo info;
    const auto marker = file.getFullPathName();

    for (const auto& package : candidatePackages)
    {
        const auto list = dpkgInfoFolder.getChildFile (package + ".list");
        // Compares whole lines, so a longer path that merely contains this one does not count. The
        // first candidate that lists the file wins, which makes the order of candidatePackages
        // matter.
        if (juce::StringArray::fromLines (list.loadFileAsString()).contains (marker))
        {
            info.package = package;
            break;
        }
    }
    if (info.package.isEmpty())
        return info;

    const auto status = installedPackage (info.package);
    info.version = status.get ("Version");
    // The field may carry a version after the name: "foo (1.2-3)" becomes "foo".
    info.sourcePackage = status.get ("Source").upToFirstOccurrenceOf (" ", false, false);
    if (info.sourcePackage.isEmpty())
        info.sourcePackage = info.package;
    info.copyrightFile = juce::File ("/usr/share/doc/" + info.package + "/copyright");
    const auto paragraphs = parseCopyrightFile (info.copyrightFile.loadFileAsString());

    // As in any Debian copyright file, the last matching Files paragraph wins.
    for (const auto& paragraph : paragraphs)
    {
        const auto files = paragraph.get ("Files");
        if (files.isEmpty())
            continue;
        for (const auto& path : paths)
            if (filesFieldCovers (files, path))
                info.filesParagraph = paragraph;
    }

    // A copyright file in free form (no Files paragraphs at all) covers the whole package: it is
    // quoted whole, and its licence named from its words where it says so plainly.
    if (std::none_of (paragraphs.begin(), paragraphs.end(), [] (const CopyrightParagraph& p) { return p.get ("Files").isNotEmpty(); }))
    {
        const auto text = info.copyrightFile.loadFileAsString();
        info.filesParagraph.text = text;
        info.filesParagraph.fields.set ("license", text.contains ("MIT license") ? "MIT" : "see the copyright file");
        info.licenceName = info.filesParagraph.get ("License");
        return info;
    }

    // The first line holds the short name and the lines after it the wording, so "GPL-2+\n This
    // program..." gives "GPL-2+". That name is the key to the stand-alone paragraph below.
    info.licenceName = info.filesParagraph.get ("License").upToFirstOccurrenceOf ("\n", false, false).trim();
    for (const auto& paragraph : paragraphs)
        if (paragraph.get ("Files").isEmpty()
            && paragraph.get ("License").upToFirstOccurrenceOf ("\n", false, false).trim() == info.licenceName)
            info.licenceParagraph = paragraph;

    return info;
}

PackageInfo findPackageInfo (const juce::File& kitFolder, const juce::StringArray& candidatePackages)
{
    // hydrogen-drumkits documents each upstream archive, hydrogen-data its source tree.
    const auto kitName = kitFolder.getFileName();
    return findFilePackageInfo (kitFolder.getChildFile ("drumkit.xml"), candidatePackages,
                                { "drumkits/" + kitName + ".h2drumkit", "data/drumkits/" + kitName + "/drumkit.xml" });
}

juce::String licenceText (const PackageInfo& info)
{
    juce::String text;
    text << "Licence: " << info.licenceName << "\n\n";

    // The licence as the Debian copyright file states it (continuation lines unindented).
    const auto& paragraph = info.licenceParagraph.fields.size() > 0 ? info.licenceParagraph : info.filesParagraph;
    juce::StringArray referenced;
    for (const auto& line : juce::StringArray::fromLines (paragraph.text))
    {
        // Takes off one space only, which keeps deeper indentation, and turns the "." that stands
        // for a blank line back into one.
        auto body = line.startsWithChar (' ') ? line.substring (1) : line;
        if (body == ".")
            body = {};
        text << body << "\n";

        auto at = line.indexOf (commonLicences.getFullPathName() + "/");
        if (at >= 0)
        {
            auto name = line.substring (at + commonLicences.getFullPathName().length() + 1)
                            .initialSectionContainingOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-+_");
            // A reference often ends a sentence: "/usr/share/common-licenses/GPL-2." has to yield
            // "GPL-2", while the full stop inside "LGPL-2.1" stays.
            name = name.trimCharactersAtEnd (".");
            if (name.isNotEmpty())
                referenced.addIfNotAlreadyThere (name);
        }
    }

    // Each licence is appended once, in the order of first mention, however often the text refers
    // to it.
    for (const auto& name : referenced)
    {
        const auto file = commonLicences.getChildFile (name);
        if (file.existsAsFile())
            text << "\n---- " << file.getFullPathName() << " ----\n\n"
                 << file.loadFileAsString().trimEnd() << "\n";
    }

    return text;
}
} // namespace kitconvert
