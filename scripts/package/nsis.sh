#!/usr/bin/env bash
# Writes the Windows installer from a staged tree, with Debian's NSIS (makensis, Modern UI 2):
#
#   bash scripts/package/nsis.sh STAGE VERSION OUT.exe
#
# STAGE holds VST3/ (the two bundles), Content/ (the kit folders), LICENSE.txt, the notes and
# walkthroughs (*.txt beside LICENSE.txt), rumblet.ico and wizard.bmp (the wizard's picture).
# The installer is a 64-bit program for every user of the machine: the bundles go to Common
# Files\VST3, where every Windows VST3 host looks; each kit is a component of its own, with its
# size, into a library folder the musician chooses (the default Content folder unless they pick
# another); the notes, the icon and the uninstaller to Program Files\Kestrune\Rumblet. Silent
# with /S; /D=FOLDER is the library folder, /KITS=all|none|ID,ID... the kits.
set -euo pipefail

source "$(dirname "$0")/../lib/help.sh"
opening "nsis.sh STAGE VERSION OUT.exe" 3 3 "$@"
stage="$(realpath -- "$1")" version="$2" out="$(realpath -m -- "$3")"
for need in VST3/Rumblet.vst3 "VST3/Rumblet FX.vst3" Content LICENSE.txt "Installation notes.txt" rumblet.ico wizard.bmp; do
    [ -e "$stage/$need" ] || { echo "nsis.sh: $stage/$need is missing" >&2; exit 1; }
done
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "nsis.sh: version must be MAJOR.MINOR.PATCH, not $version" >&2
    exit 2
fi
command -v makensis >/dev/null || { echo "nsis.sh: makensis is missing (apt-get install nsis)" >&2; exit 1; }

# The catalog's kits, in the menu's order, with the names the menu shows.
kits=(live.studio live.virtuosity live.big-rusty live.unruly)
declare -A kit_name=([live.studio]="Live Studio" [live.virtuosity]="Live Soft Beater" [live.big-rusty]="Live Vintage" [live.unruly]="Live Raw")
for k in "${kits[@]}"; do
    [ -f "$stage/Content/$k/kit.json" ] || { echo "nsis.sh: $stage/Content/$k/kit.json is missing" >&2; exit 1; }
done

# The installer of the MSI that Rumblet 1.0.0 shipped as, removed before this one installs.
msi_product_code="{$(printf '%s' "Rumblet windows-x64 1.0.0" | md5sum | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F)}"

nsis_string() { sed -e 's/\$/$$/g' -e 's/"/$\\"/g' <<<"$1"; }
winpath() { tr / '\\' <<<"$1"; }
megabytes() { du -sb "$1" | awk '{ printf "%.1f", $1 / 1000000 }'; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What the uninstaller deletes: every file it installed, then each folder, deepest first, when
# empty. Anything else in those folders (a kit of the musician's own) stays, and so do they.
removal() {  # folder in the stage, NSIS folder it was installed to
    local rel
    while IFS= read -r -d '' rel; do
        echo "  Delete \"$2\\$(nsis_string "$(winpath "$rel")")\""
    done < <(cd "$stage/$1" && find . -type f -printf '%P\0' | sort -z)
    while IFS= read -r -d '' rel; do
        echo "  RMDir \"$2\\$(nsis_string "$(winpath "$rel")")\""
    done < <(cd "$stage/$1" && find . -mindepth 1 -type d -printf '%P\0' | sort -rz)
}

# Licence page: the plug-ins' licence, then each kit's (UTF-8 with its byte-order mark, which
# NSIS needs to read it as such).
{
    printf '\xef\xbb\xbf'
    echo "Rumblet and Rumblet FX"
    echo
    cat "$stage/LICENSE.txt"
    for k in "${kits[@]}"; do
        printf '\n\n==============================================================================\n'
        echo "The kit ${kit_name[$k]} ($k)"
        echo
        cat "$stage/Content/$k/LICENSE.txt"
    done
} | sed 's/\r$//; s/$/\r/' >"$work/licences.txt"

nsi="$work/rumblet.nsi"
{
    cat <<NSI
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID zlib

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include StrFunc.nsh
\${StrStr}

!define VERSION "$version"
!define ARP "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Rumblet"
!define KEY "Software\\Kestrune\\Rumblet"
!define APPDIR "\$PROGRAMFILES64\\Kestrune\\Rumblet"
!define VST3 "\$COMMONFILES64\\VST3"
!define UNINSTALLER "Uninstall Rumblet.exe"

Name "Rumblet"
Caption "Rumblet \${VERSION} Setup"
UninstallCaption "Rumblet \${VERSION} Uninstall"
BrandingText "Rumblet \${VERSION}"
OutFile "$(nsis_string "$out")"
; Only for the last folder name, which the folder browser adds to the folder picked: the
; default library folder is set in .onInit.
InstallDir "\$APPDATA\\Kestrune\\Rumblet\\Content"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "\${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Rumblet"
VIAddVersionKey /LANG=1033 CompanyName "Kestrune"
VIAddVersionKey /LANG=1033 FileDescription "Rumblet \${VERSION} Setup"
VIAddVersionKey /LANG=1033 FileVersion "\${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "\${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "GNU General Public License, version 3"

Var DefaultLibrary
Var FinishText
Var LibraryWanted
Var FoldersMade

!define MUI_ICON "rumblet.ico"
!define MUI_UNICON "rumblet.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "wizard.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC

!define MUI_WELCOMEPAGE_TITLE "Welcome to Rumblet \${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs Rumblet, a drum instrument, and Rumblet FX, an effect for drums from another plugin, as VST3 plugins for 64-bit hosts, with four acoustic drum kits.\$\\r\$\\n\$\\r\$\\nClose your DAW before you continue.\$\\r\$\\n\$\\r\$\\n\$_CLICK"
!insertmacro MUI_PAGE_WELCOME

!define MUI_LICENSEPAGE_TEXT_TOP "The plugins' licence, then each kit's."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "These licences let you use, share and change Rumblet and its kits. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "\$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "$(nsis_string "$work/licences.txt")"

!define MUI_COMPONENTSPAGE_TEXT_TOP "Choose the plugins and kits to install. Rumblet FX on drums from another plugin needs no kits."
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "Library location"
!define MUI_PAGE_HEADER_SUBTEXT "Choose where the drum kits go."
!define MUI_DIRECTORYPAGE_TEXT_TOP "The kits go into this folder, the library. Any folder or drive works: the plugins find the library there for every user of this computer, without clicking Library.\$\\r\$\\n\$\\r\$\\nAn update installs the kits where they already are."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Library folder"
!define MUI_PAGE_CUSTOMFUNCTION_PRE LibraryPagePre
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE "Rumblet is installed"
!define MUI_FINISHPAGE_TEXT "\$FinishText"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_SHOWREADME "\${APPDIR}\\Installation notes.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the installation notes"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A module a host still has loaded cannot be replaced or removed: ask the musician to close it.
!macro ModulesFree UN
Function \${UN}ModuleFree
  Exch \$0
  Push \$1
  retry:
  \${If} \${FileExists} "\$0"
    ClearErrors
    FileOpen \$1 "\$0" a
    \${If} \${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "A program, probably your DAW, is using\$\r\$\n\$0.\$\r\$\n\$\r\$\nClose your DAW, then click Retry." /SD IDCANCEL IDRETRY retry
      Abort "Close your DAW and try again: \$0 is in use."
    \${EndIf}
    FileClose \$1
  \${EndIf}
  Pop \$1
  Pop \$0
FunctionEnd
Function \${UN}ModulesFree
  Push "\${VST3}\Rumblet.vst3\Contents\x86_64-win\Rumblet.vst3"
  Call \${UN}ModuleFree
  Push "\${VST3}\Rumblet FX.vst3\Contents\x86_64-win\Rumblet FX.vst3"
  Call \${UN}ModuleFree
FunctionEnd
!macroend
!insertmacro ModulesFree ""
!insertmacro ModulesFree "un."

Section "-Prepare"
  SetShellVarContext all
  Call ModulesFree
  ; An earlier install of this NSIS installer removes itself first, in place and without copying
  ; itself away, so that files and kits this one no longer has do not stay behind.
  ReadRegStr \$0 HKLM "\${KEY}" "Uninstaller"
  \${If} \${FileExists} "\$0"
    DetailPrint "Removing Rumblet \$\\"\$0\$\\" installed before"
    \${GetParent} "\$0" \$1
    ExecWait '"\$0" /S _?=\$1' \$2
  \${EndIf}
  ; The MSI Rumblet 1.0.0 came as.
  ClearErrors
  ReadRegStr \$0 HKLM "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$msi_product_code" "DisplayName"
  \${IfNot} \${Errors}
    DetailPrint "Removing the Rumblet MSI installed before"
    ExecWait 'msiexec /x $msi_product_code /qn' \$2
  \${EndIf}
  ; The folders the library needs that are not there yet, deepest first.
  StrCpy \$FoldersMade ""
  Call UpdateLibraryWanted
  \${If} \$LibraryWanted == 1
    StrCpy \$0 "\$INSTDIR"
    \${DoWhile} \$0 != ""
      \${If} \${FileExists} "\$0\\*.*"
        \${ExitDo}
      \${EndIf}
      StrCpy \$FoldersMade "\$FoldersMade\$0|"
      \${GetParent} "\$0" \$0
    \${Loop}
  \${EndIf}
SectionEnd

Section "Rumblet (instrument)" SecInstrument
  SetOutPath "\${VST3}"
  File /r "VST3\\Rumblet.vst3"
SectionEnd

Section "Rumblet FX (effect)" SecFx
  SetOutPath "\${VST3}"
  File /r "VST3\\Rumblet FX.vst3"
SectionEnd

SectionGroup /e "Drum kits (the library)" SecLibrary
NSI
    for i in "${!kits[@]}"; do
        k="${kits[$i]}"
        cat <<NSI
  Section "${kit_name[$k]} ($(megabytes "$stage/Content/$k") MB)" SecKit$i
    SetOutPath "\$INSTDIR"
    File /r "Content\\$k"
  SectionEnd
NSI
    done
    cat <<NSI
SectionGroupEnd

; After the sections, whose numbers these use.
Function .onInit
  ; The library goes where the plug-ins already find it: the musician's own choice (Library
  ; button), else where the last install put it, else the default folder.
  SetShellVarContext current
  StrCpy \$0 "\$APPDATA\\Kestrune\\Rumblet\\Content"
  StrCpy \$1 ""
  ClearErrors
  FileOpen \$2 "\$APPDATA\\Kestrune\\Rumblet\\content-location.txt" r
  \${IfNot} \${Errors}
    FileRead \$2 \$1
    FileClose \$2
    \${TrimNewLines} "\$1" \$1
    \${IfNot} \${FileExists} "\$1\\*.*"
      StrCpy \$1 ""
    \${EndIf}
  \${EndIf}
  SetShellVarContext all
  StrCpy \$DefaultLibrary "\$APPDATA\\Kestrune\\Rumblet\\Content"
  ; /D= replaces InstallDir: only without it is the library's place chosen here.
  \${If} \$INSTDIR == \$0
    ReadRegStr \$INSTDIR HKLM "\${KEY}" "Library"
    \${If} \$1 != ""
      StrCpy \$INSTDIR \$1
    \${ElseIf} \$INSTDIR == ""
      StrCpy \$INSTDIR \$DefaultLibrary
    \${EndIf}
  \${EndIf}

  ; /KITS=all (the default), none, or the kit folders to install, separated by commas.
  \${GetParameters} \$R0
  ClearErrors
  \${GetOptions} \$R0 "/KITS=" \$R1
  \${IfNot} \${Errors}
  \${AndIf} \$R1 != "all"
NSI
    for i in "${!kits[@]}"; do
        cat <<NSI
    \${StrStr} \$R2 ",\$R1," ",${kits[$i]},"
    \${If} \$R2 == ""
      !insertmacro UnselectSection \${SecKit$i}
    \${EndIf}
NSI
    done
    cat <<NSI
  \${EndIf}
FunctionEnd

Function LibraryPagePre
  Call UpdateLibraryWanted
  \${If} \$LibraryWanted == 0
    Abort
  \${EndIf}
FunctionEnd

Function UpdateLibraryWanted
  StrCpy \$LibraryWanted 0
NSI
    for i in "${!kits[@]}"; do
        echo "  \${If} \${SectionIsSelected} \${SecKit$i}"
        echo "    StrCpy \$LibraryWanted 1"
        echo "  \${EndIf}"
    done
    cat <<NSI
FunctionEnd

Section "-Finish"
  SetShellVarContext all
  Call UpdateLibraryWanted
  SetOutPath "\${APPDIR}"
  File "LICENSE.txt"
  File "rumblet.ico"
NSI
    for f in "$stage"/*.txt; do
        [ "$(basename "$f")" = LICENSE.txt ] || echo "  File \"$(nsis_string "$(basename "$f")")\""
    done
    cat <<NSI
  WriteUninstaller "\${APPDIR}\\\${UNINSTALLER}"

  ; Where the kits are, for every user's plug-in: written only when that is not the default
  ; folder, which the plug-ins find by themselves. The folders made for the library are noted
  ; so that removal takes them again when empty.
  StrCpy \$FinishText "Rescan plugins in your DAW.\$\\r\$\\n\$\\r\$\\nPlugins: \${VST3}"
  \${If} \$LibraryWanted == 1
    WriteRegStr HKLM "\${KEY}" "Library" "\$INSTDIR"
    WriteRegStr HKLM "\${KEY}" "LibraryFoldersMade" "\$FoldersMade"
    StrCpy \$FinishText "\$FinishText\$\\r\$\\nDrum kits: \$INSTDIR"
    \${If} \$INSTDIR != \$DefaultLibrary
      CreateDirectory "\$APPDATA\\Kestrune\\Rumblet"
      FileOpen \$0 "\$APPDATA\\Kestrune\\Rumblet\\content-location.txt" w
      FileWriteWord \$0 0xFEFF
      FileWriteUTF16LE \$0 "\$INSTDIR"
      FileClose \$0
    \${EndIf}
  \${EndIf}
  StrCpy \$FinishText "\$FinishText\$\\r\$\\nNotes and sidechain walkthroughs: \${APPDIR}"

  WriteRegStr HKLM "\${KEY}" "Version" "\${VERSION}"
  WriteRegStr HKLM "\${KEY}" "Uninstaller" "\${APPDIR}\\\${UNINSTALLER}"
  WriteRegStr HKLM "\${ARP}" "DisplayName" "Rumblet"
  WriteRegStr HKLM "\${ARP}" "DisplayVersion" "\${VERSION}"
  WriteRegStr HKLM "\${ARP}" "Publisher" "Kestrune"
  WriteRegStr HKLM "\${ARP}" "DisplayIcon" "\${APPDIR}\\rumblet.ico"
  WriteRegStr HKLM "\${ARP}" "HelpLink" "\${APPDIR}\\Installation notes.txt"
  WriteRegStr HKLM "\${ARP}" "Readme" "\${APPDIR}\\Installation notes.txt"
  WriteRegStr HKLM "\${ARP}" "InstallLocation" "\${APPDIR}"
  WriteRegStr HKLM "\${ARP}" "Comments" "Drum plugins (VST3), free software under the GNU General Public License, version 3; the kits under their own licences (in each kit's folder)"
  WriteRegStr HKLM "\${ARP}" "UninstallString" '"\${APPDIR}\\\${UNINSTALLER}"'
  WriteRegStr HKLM "\${ARP}" "QuietUninstallString" '"\${APPDIR}\\\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "\${ARP}" "NoModify" 1
  WriteRegDWORD HKLM "\${ARP}" "NoRepair" 1
  ; In KB, as Apps & Features reads it: the sections installed.
  StrCpy \$1 0
NSI
    for s in SecInstrument SecFx SecKit0 SecKit1 SecKit2 SecKit3; do
        echo "  \${If} \${SectionIsSelected} \${$s}"
        echo "    SectionGetSize \${$s} \$0"
        echo "    IntOp \$1 \$1 + \$0"
        echo "  \${EndIf}"
    done
    cat <<NSI
  WriteRegDWORD HKLM "\${ARP}" "EstimatedSize" \$1
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT \${SecInstrument} "Plays the kits from MIDI, on an instrument track. Into \${VST3}."
  !insertmacro MUI_DESCRIPTION_TEXT \${SecFx} "Processes another drum plugin's audio, on the same track. Into \${VST3}."
  !insertmacro MUI_DESCRIPTION_TEXT \${SecLibrary} "The sample library, $(megabytes "$stage/Content") MB. Leave it out if you only use Rumblet FX on other drums."
NSI
    for i in "${!kits[@]}"; do
        k="${kits[$i]}"
        echo "  !insertmacro MUI_DESCRIPTION_TEXT \${SecKit$i} \"${kit_name[$k]}: $(megabytes "$stage/Content/$k") MB of FLAC recordings ($k).\""
    done
    cat <<NSI
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.ModulesFree
$(removal VST3 '${VST3}')
  RMDir "\${VST3}"
  ReadRegStr \$0 HKLM "\${KEY}" "Library"
  \${If} \$0 != ""
$(removal Content '$0' | sed 's/^/  /')
    RMDir "\$0"
  \${EndIf}
  ReadRegStr \$1 HKLM "\${KEY}" "LibraryFoldersMade"
  \${Do}
    \${WordFind} "\$1" "|" "+1{" \$2
    \${If} \$2 == ""
    \${OrIf} \$2 == \$1
      \${ExitDo}
    \${EndIf}
    RMDir "\$2"
    \${WordFind} "\$1" "|" "+1}" \$1
  \${Loop}
  Delete "\$APPDATA\\Kestrune\\Rumblet\\content-location.txt"
  RMDir "\$APPDATA\\Kestrune\\Rumblet"
  RMDir "\$APPDATA\\Kestrune"
NSI
    echo "  Delete \"\${APPDIR}\\LICENSE.txt\""
    echo "  Delete \"\${APPDIR}\\rumblet.ico\""
    for f in "$stage"/*.txt; do
        [ "$(basename "$f")" = LICENSE.txt ] || echo "  Delete \"\${APPDIR}\\$(nsis_string "$(basename "$f")")\""
    done
    cat <<NSI
  Delete "\${APPDIR}\\\${UNINSTALLER}"
  RMDir "\${APPDIR}"
  RMDir "\$PROGRAMFILES64\\Kestrune"
  DeleteRegKey HKLM "\${ARP}"
  DeleteRegKey HKLM "\${KEY}"
  DeleteRegKey /ifempty HKLM "Software\\Kestrune"
SectionEnd
NSI
} >"$nsi"

mkdir -p "$(dirname "$out")"
# Sources are named relative to the stage.
(cd "$stage" && makensis -V2 -NOCD "$nsi")
echo "$out"
