; The Windows installer (Debian's nsis), made by scripts/windows.sh:
;   makensis -DVERSION=<x.y.z> -DEXE=<stripped marvex-monitor.exe> -DICON=<the program's .ico>
;            -DOUTFILE=<setup.exe> <this file>
; Per machine into Program Files (the 64-bit view), a Start-menu entry for all users, an
; uninstaller in "Programs and Features", and, ticked by default, start at login. The program
; keeps its settings in %APPDATA%\marvex-monitor when it runs from here, so neither the
; installer nor the uninstaller touches them.
;
; Start at login belongs to the program (its menu item "Запускать при входе в систему"): the
; installer asks the installed program to set or clear it (--autostart=on|off) and never spells
; the entry itself. The program runs as the user who runs the installer, so the entry is that
; user's; the other users of the machine tick the menu item themselves.

; A 64-bit installer for a 64-bit program: it runs where the program runs (and under a 64-bit
; Wine without its 32-bit part), and sees the 64-bit Program Files and registry as they are.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Мониторинг почты Marvex"
!define PROGRAM "marvex-monitor.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\marvex-monitor"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\marvex-monitor"
BrandingText "marvex-monitor ${VERSION}"
VIProductVersion "${VERSION}.0"
; No publisher, so no copyright line either.
!pragma warning disable 9100
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка: ${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"

!define MUI_ABORTWARNING
; The program's own icon (the one its .exe carries), for the installer and the uninstaller too.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A running copy holds its file open (Windows refuses to open a running program for writing):
; the user closes it, so that a pending save of its settings is written, and nothing is
; replaced or removed half way. A silent run gives up instead of asking.
!macro CLOSE_PROGRAM_FIRST prefix
Function ${prefix}CloseProgramFirst
  retry:
    ClearErrors
    IfFileExists "$INSTDIR\${PROGRAM}" 0 done
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    IfErrors busy
    FileClose $0
    Goto done
  busy:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Программа «${PRODUCT}» сейчас работает. Завершите её (значок в области уведомлений, пункт «Завершить») и нажмите «Повтор»." \
      /SD IDCANCEL IDRETRY retry
    DetailPrint "Программа работает: $INSTDIR\${PROGRAM}"
    SetErrorLevel 3
    Abort
  done:
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAM_FIRST ""
!insertmacro CLOSE_PROGRAM_FIRST "un."

; The program's own switch; a failure is shown and leaves a failing exit code for a silent run.
!macro AUTOSTART value failure
  ClearErrors
  ExecWait '"$INSTDIR\${PROGRAM}" --autostart=${value}' $0
  ${If} ${Errors}
    StrCpy $1 "${failure}: программа не запускается"
  ${ElseIf} $0 != 0
    StrCpy $1 "${failure} (код $0)"
  ${Else}
    StrCpy $1 ""
  ${EndIf}
  ${If} $1 != ""
    DetailPrint "$1"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$1." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CloseProgramFirst
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; The entry shows the icon the program's file carries, as "Programs and Features" does.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; For the account that runs the installer. A deployment tool runs it as SYSTEM, which never logs
; in: then each user turns it on in the program, and the log says so.
Section "Запускать при входе в систему" SecAutostart
  ${If} $PROFILE == "$SYSDIR\config\systemprofile"
    DetailPrint "Запуск при входе в систему не включён: установка идёт от имени системы (SYSTEM), а не пользователя; его включают в программе: меню «Параметры», пункт «Запускать при входе в систему»"
  ${Else}
    !insertmacro AUTOSTART on "Не удалось включить запуск при входе в систему; его можно включить в программе: меню «Параметры», пункт «Запускать при входе в систему»"
  ${EndIf}
SectionEnd

; Nothing but what the installer put there: the settings in %APPDATA%\marvex-monitor stay, and
; the folder goes only when it is empty.
Section "Uninstall"
  Call un.CloseProgramFirst
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro AUTOSTART off "Не удалось убрать запуск при входе в систему"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINST_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd
