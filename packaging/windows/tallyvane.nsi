; The Windows installer of Tallyvane (NSIS 3, 64-bit Unicode). Built by
; scripts/package --windows, which passes the folder of the built programs
; (BUILD_DIR), the source tree (SOURCE_DIR), the version (VERSION) and the
; installer's path (OUT_FILE).
;
; Installs tallyvane.exe, tallyvane-cli.exe and README.md under Program Files
; with a Start-menu entry and an uninstaller, offers to start the meter with
; Windows (the user's Run value, as the tray menu's item writes it), and the
; uninstaller removes all of it: the files, the entry, the Run value, the
; list settings and the settings and logs in %LOCALAPPDATA%\Tallyvane.
Unicode true
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Tallyvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tallyvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROFILE_KEY "Software\应用程序向导生成的本地应用程序\Tallyvane"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
Icon "${BUILD_DIR}/res/tallyvane.ico"
UninstallIcon "${BUILD_DIR}/res/tallyvane.ico"
BrandingText "${PRODUCT} ${VERSION}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "!${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/src/tallyvane.exe"
  File "${BUILD_DIR}/src/tallyvane-cli.exe"
  File "${SOURCE_DIR}/README.md"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\tallyvane.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Tallyvane developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tallyvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless chosen (or /AUTOSTART on a silent install's command line).
Section /o "Start with Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\tallyvane.exe"'
SectionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ; A running meter holds its executable: it is asked to end first.
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM tallyvane.exe'
  Sleep 1000
  Delete "$INSTDIR\tallyvane.exe"
  Delete "$INSTDIR\tallyvane-cli.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\config.ini"
  Delete "$INSTDIR\RunnelLog.ini"
  Delete "$INSTDIR\log1.txt"
  Delete "$INSTDIR\log2.txt"
  Delete "$INSTDIR\log3.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${PROFILE_KEY}"
  DeleteRegKey /ifempty HKCU "Software\应用程序向导生成的本地应用程序"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The user's settings and logs.
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${PRODUCT}"
SectionEnd
