; Per-user installer of Snaplark Desktop: into %LOCALAPPDATA%\Programs, no
; administrator rights. Besides NSIS's own /S it takes the switches the
; program's self-update passes: /VERYSILENT (and /SUPPRESSMSGBOXES,
; /NORESTART) install without any window, /update=1 starts the new version
; afterwards. It waits for a running program to end first.
; makensis -DVERSION=… -DSOURCE=<deployed folder> -DOUTFILE=<setup.exe>
Unicode true
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"

!define APP "Snaplark Desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SnaplarkDesktop"
!define MENU_KEYS "Software\Classes\SystemFileAssociations\image\shell"

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP}"
SetCompressor /SOLID lzma
BrandingText "${APP} ${VERSION}"
!define MUI_ICON "${SOURCE}/icons/snaplark.ico"
!define MUI_UNICON "${SOURCE}/icons/snaplark.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\snaplark.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Var restart

; The program holds this mutex while it runs; an update starts the installer
; just before the program quits.
!macro WAIT_FOR_PROGRAM
  StrCpy $R2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "SnaplarkDesktop.Running") p .R3'
    ${If} $R3 == 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R3)'
    IntOp $R2 $R2 + 1
    ${If} $R2 > 50
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
!macroend

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/update=" $restart
  !insertmacro WAIT_FOR_PROGRAM
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\snaplark.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\snaplark.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $restart == "1"
    Exec '"$INSTDIR\snaplark.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  !insertmacro WAIT_FOR_PROGRAM
FunctionEnd

; What the program wrote into the desktop names files of this folder.
Section "Uninstall"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${APP}"
  DeleteRegKey HKCU "${MENU_KEYS}\Snaplark.Upload"
  DeleteRegKey HKCU "${MENU_KEYS}\Snaplark.Edit"
  Delete "$APPDATA\Microsoft\Windows\SendTo\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$INSTDIR"
SectionEnd
