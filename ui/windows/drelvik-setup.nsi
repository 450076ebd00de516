; drelvik-<version>-win64-setup.exe: installs Drelvik for the current user, without
; administrator rights, and takes away again exactly what it added.
;
; cmake/PackageWindows.cmake passes VERSION, FILES (the folder of the stripped programs and
; README.txt), ICON and OUTFILE with -D.
;
; What it adds, all under the user's own profile and HKCU:
;   $LOCALAPPDATA\Programs\Drelvik\  drelvik.exe, drelvik-cli.exe, README.txt, uninstall.exe
;   $SMPROGRAMS\Drelvik.lnk
;   Software\Classes\Applications\drelvik.exe   the "Open with" entry, for .mbn and .bin
;   Software\Classes\Drelvik.Flashfile          the file type Drelvik opens
;   Software\Classes\.mbn and .bin\OpenWithProgids, value Drelvik.Flashfile
;   Software\Classes\.mbn's default, Drelvik.Flashfile, only where .mbn had no program
;   Software\Microsoft\Windows\CurrentVersion\Uninstall\Drelvik
; .bin's own program, whatever it is, is never changed.

Unicode true
Target amd64-unicode
; ASLR with 64-bit addresses and DEP, as the programs ask for them, in the installer and in the
; uninstaller written from the same stub. makensis 3.08 sets them on its stub by itself; they
; are asked for here so that no other default drops them.
PEDllCharacteristics 0x0160 0
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
; No copyright line of its own in the version block.
!pragma warning disable 9100

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Drelvik"
!define PROGID "Drelvik.Flashfile"
!define CLASSES "Software\Classes"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Drelvik"
; "--": a file whose name starts with "-" is still a file.
!define OPEN_COMMAND '"$INSTDIR\drelvik.exe" -- "%1"'

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Drelvik"
; An install over an earlier one goes into the same folder.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\drelvik.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Drelvik"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The keys and the folder that hold Drelvik's own and may not have been there before: each one
; the install made is noted in the uninstall key ("Added..." = 1), kept from an earlier install,
; and taken away by the uninstall only when nothing else is left in it.

; $R9 = 1 where `key` under HKCU is not there now and was made by no earlier install.
!macro NoteNewKey key note
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "${note}"
  ${If} $R9 != 1
    ClearErrors
    EnumRegKey $R9 HKCU "${key}" 0
    ${If} ${Errors}
      StrCpy $R9 1
    ${Else}
      StrCpy $R9 0
    ${EndIf}
  ${EndIf}
!macroend

; `note` = 1 in the uninstall key where `value` is 1.
!macro WriteNote note value
  ${If} ${value} == 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "${note}" 1
  ${EndIf}
!macroend

; Takes away `key` when the install made it and nothing is left in it: no value, no subkey.
!macro RemoveIfAddedAndEmpty key note
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" "${note}"
  ${If} $R9 == 1
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "${key}"
  ${EndIf}
!macroend

Section "Drelvik"
  SetShellVarContext current
  ; What is there before anything is written; the uninstall key itself last, as it holds the notes.
  !insertmacro NoteNewKey "${CLASSES}\Applications" AddedApplications
  StrCpy $R1 $R9
  !insertmacro NoteNewKey "${CLASSES}\.mbn" AddedMbn
  StrCpy $R2 $R9
  !insertmacro NoteNewKey "${CLASSES}\.mbn\OpenWithProgids" AddedMbnOpenWith
  StrCpy $R3 $R9
  !insertmacro NoteNewKey "${CLASSES}\.bin" AddedBin
  StrCpy $R4 $R9
  !insertmacro NoteNewKey "${CLASSES}\.bin\OpenWithProgids" AddedBinOpenWith
  StrCpy $R5 $R9
  !insertmacro NoteNewKey "Software\Microsoft\Windows\CurrentVersion\Uninstall" AddedUninstall
  StrCpy $R6 $R9
  ReadRegDWORD $R7 HKCU "${UNINSTALL_KEY}" AddedProgramsFolder
  ${GetParent} "$INSTDIR" $R8
  ${If} $R7 != 1
  ${AndIfNot} ${FileExists} "$R8\*.*"
    StrCpy $R7 1
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${FILES}\drelvik.exe"
  File "${FILES}\drelvik-cli.exe"
  File "${FILES}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Drelvik.lnk" "$INSTDIR\drelvik.exe" "" "$INSTDIR\drelvik.exe" 0

  ; "Open with" lists Drelvik for both endings.
  WriteRegStr HKCU "${CLASSES}\Applications\drelvik.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${CLASSES}\Applications\drelvik.exe\SupportedTypes" ".mbn" ""
  WriteRegStr HKCU "${CLASSES}\Applications\drelvik.exe\SupportedTypes" ".bin" ""
  WriteRegStr HKCU "${CLASSES}\Applications\drelvik.exe\DefaultIcon" "" '"$INSTDIR\drelvik.exe",0'
  WriteRegStr HKCU "${CLASSES}\Applications\drelvik.exe\shell\open\command" "" '${OPEN_COMMAND}'

  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "BABE flash file"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\drelvik.exe",0'
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '${OPEN_COMMAND}'
  WriteRegStr HKCU "${CLASSES}\.mbn\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\.bin\OpenWithProgids" "${PROGID}" ""
  ; .mbn opens in Drelvik only where no program had it, neither the user's nor the machine's
  ; (Windows shows both in HKCR; Wine's HKCR holds only the machine's).
  ReadRegStr $0 HKCU "${CLASSES}\.mbn" ""
  ReadRegStr $1 HKCR ".mbn" ""
  ${If} $0 == ""
  ${AndIf} $1 == ""
    WriteRegStr HKCU "${CLASSES}\.mbn" "" "${PROGID}"
  ${EndIf}

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\drelvik.exe",0'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro WriteNote AddedApplications $R1
  !insertmacro WriteNote AddedMbn $R2
  !insertmacro WriteNote AddedMbnOpenWith $R3
  !insertmacro WriteNote AddedBin $R4
  !insertmacro WriteNote AddedBinOpenWith $R5
  !insertmacro WriteNote AddedUninstall $R6
  !insertmacro WriteNote AddedProgramsFolder $R7

  ; SHCNE_ASSOCCHANGED: Explorer reads the file types again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\drelvik.exe"
  Delete "$INSTDIR\drelvik-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a file of the user's own in the folder stays, with the folder.
  RMDir "$INSTDIR"
  ReadRegDWORD $R9 HKCU "${UNINSTALL_KEY}" AddedProgramsFolder
  ${If} $R9 == 1
    ${un.GetParent} "$INSTDIR" $R8
    RMDir "$R8"
  ${EndIf}
  Delete "$SMPROGRAMS\Drelvik.lnk"

  DeleteRegKey HKCU "${CLASSES}\Applications\drelvik.exe"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  ; .mbn's program goes only while it is still Drelvik's file type.
  ReadRegStr $0 HKCU "${CLASSES}\.mbn" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.mbn" ""
  ${EndIf}
  DeleteRegValue HKCU "${CLASSES}\.mbn\OpenWithProgids" "${PROGID}"
  DeleteRegValue HKCU "${CLASSES}\.bin\OpenWithProgids" "${PROGID}"
  !insertmacro RemoveIfAddedAndEmpty "${CLASSES}\Applications" AddedApplications
  !insertmacro RemoveIfAddedAndEmpty "${CLASSES}\.mbn\OpenWithProgids" AddedMbnOpenWith
  !insertmacro RemoveIfAddedAndEmpty "${CLASSES}\.mbn" AddedMbn
  !insertmacro RemoveIfAddedAndEmpty "${CLASSES}\.bin\OpenWithProgids" AddedBinOpenWith
  !insertmacro RemoveIfAddedAndEmpty "${CLASSES}\.bin" AddedBin
  ReadRegDWORD $R7 HKCU "${UNINSTALL_KEY}" AddedUninstall
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $R7 == 1
    DeleteRegKey /ifnosubkeys /ifnovalues HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
