; The Windows installer (Debian's nsis), made by scripts/windows.sh:
;   makensis -DVERSION=<x.y.z> -DPUBLISHER=<name> -DPACK=<folder with the stripped
;            marvex-monitor.exe, README.txt and licenses/> -DICON=<the program's .ico>
;            -DOUTFILE=<setup.exe> <this file>
; For the current user (no administrator rights: %LOCALAPPDATA%\Programs\marvex-monitor, the
; user's own Start menu and "Programs and Features" entry) or for every user of the machine
; (Program Files, the 64-bit view; administrators only), with, ticked by default, start at login.
; The program keeps its settings in %APPDATA%\marvex-monitor when it runs from either folder, so
; neither the installer nor the uninstaller touches them.
;
; Silent use (/S), also by deployment tools:
;   /CurrentUser or /AllUsers  the install mode; without either, the mode of the copy already
;                              installed, else all users when run as SYSTEM, else the current user
;   /D=<folder>                another folder (last on the command line, unquoted)
; Exit codes: 0 done; 1 cancelled; 2 done, but start at login could not be set or cleared;
; 3 the program still runs and nothing was replaced or removed; 4 an install for all users
; without administrator rights.
;
; Start at login belongs to the program (its menu item "Запускать при входе в систему"): the
; installer asks the installed program to set or clear it (--autostart=on|off) and never spells
; the entry itself. The program runs as the user who runs the installer, so the entry is that
; user's; the other users of the machine tick the menu item themselves.

; A 64-bit installer for a 64-bit program: it runs where the program runs (and under a 64-bit
; Wine without its 32-bit part), and sees the 64-bit Program Files and registry as they are.
Target amd64-unicode
SetCompressor /SOLID lzma
; An administrator is asked to elevate (and may then choose either mode); anyone else installs
; for themselves without being asked.
RequestExecutionLevel highest
ManifestSupportedOS all
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define PRODUCT "Мониторинг почты Marvex"
!define PROGRAM "marvex-monitor.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\marvex-monitor"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "marvex-monitor ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка: ${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"

Var AllUsers   ; 1: for every user of the machine
Var IsAdmin
Var ModeAll    ; the mode page's two choices
Var ModeUser

!define MUI_ABORTWARNING
; The program's own icon (the one its .exe carries), for the installer and the uninstaller too.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TITLE_3LINES
!define MUI_FINISHPAGE_TITLE_3LINES
!define MUI_UNFINISHPAGE_TITLE_3LINES
!define MUI_COMPONENTSPAGE_SMALLDESC
; Shown until the pointer rests on a component: what each one is.
!define MUI_COMPONENTSPAGE_TEXT_DESCRIPTION_INFO "«Программа» — сама программа, ярлык и лицензии; «Автозапуск» — запуск при входе в систему."
!insertmacro MUI_PAGE_WELCOME
!define MUI_LICENSEPAGE_TEXT_TOP "Программа включает библиотеки других проектов, каждая на условиях своей лицензии."
!define MUI_LICENSEPAGE_BUTTON "Далее >"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Тексты лицензий будут установлены в папку licenses рядом с программой."
!insertmacro MUI_PAGE_LICENSE "${PACK}/licenses/README.txt"
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Запустить программу"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; The folder, the shell folders and the registry root (SHCTX) of a mode; a folder given with /D
; (or chosen on the folder page) stays.
!macro USE_MODE all
  ${If} ${all} == 1
    SetShellVarContext all
    StrCpy $0 "$PROGRAMFILES64\marvex-monitor"
  ${Else}
    SetShellVarContext current
    StrCpy $0 "$LOCALAPPDATA\Programs\marvex-monitor"
  ${EndIf}
!macroend

Function UseMode
  !insertmacro USE_MODE $AllUsers
  StrCpy $INSTDIR $0
FunctionEnd

Function .onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${Else}
    StrCpy $IsAdmin 0
  ${EndIf}
  ; The mode: asked for, or that of the copy already there, or SYSTEM's, or the user's own.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $2
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ClearErrors
    ${GetOptions} $1 "/CurrentUser" $2
    ${IfNot} ${Errors}
      StrCpy $AllUsers 0
    ${Else}
      ReadRegStr $2 HKCU "${UNINST_KEY}" "InstallLocation"
      ReadRegStr $3 HKLM "${UNINST_KEY}" "InstallLocation"
      ${If} $2 != ""
        StrCpy $AllUsers 0
      ${ElseIf} $3 != ""
        StrCpy $AllUsers 1
      ${ElseIf} $PROFILE == "$SYSDIR\config\systemprofile"
        StrCpy $AllUsers 1
      ${Else}
        StrCpy $AllUsers 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
  ${AndIf} $IsAdmin != 1
    MessageBox MB_OK|MB_ICONSTOP "Установка для всех пользователей требует прав администратора. Запустите установку от имени администратора или установите программу для себя (ключ /CurrentUser)." /SD IDOK
    ${IfNot} ${Silent}
      StrCpy $AllUsers 0
    ${Else}
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${EndIf}
  ; /D= sets the folder before this runs; otherwise the mode's own.
  ${If} $INSTDIR == ""
    Call UseMode
  ${Else}
    !insertmacro USE_MODE $AllUsers
  ${EndIf}
FunctionEnd

Function ModePage
  !insertmacro MUI_HEADER_TEXT "Для кого установить программу" "Программу можно установить только для себя или для всех пользователей компьютера."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 10u 100% 12u "Только для меня (права администратора не нужны)"
  Pop $ModeUser
  ${NSD_CreateLabel} 12u 24u -12u 20u "В папку $LOCALAPPDATA\Programs\marvex-monitor, в ваше меню «Пуск»."
  Pop $0
  ${NSD_CreateRadioButton} 0 50u 100% 12u "Для всех пользователей компьютера"
  Pop $ModeAll
  ${NSD_CreateLabel} 12u 64u -12u 30u "В папку Program Files, в общее меню «Пуск». Запуск при входе в систему включается для вас; другие пользователи включают его в программе."
  Pop $0
  ${If} $IsAdmin != 1
    EnableWindow $ModeAll 0
    ${NSD_CreateLabel} 0 100u 100% 20u "Для установки для всех пользователей запустите установку от имени администратора."
    Pop $0
  ${EndIf}
  ${If} $AllUsers == 1
    ${NSD_Check} $ModeAll
  ${Else}
    ${NSD_Check} $ModeUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAll $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call UseMode
FunctionEnd

; The program at its place is the user's own start, not the installer's: an elevated installer
; would pass its rights on, so the shell starts it.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${PROGRAM}"'
FunctionEnd

; A running copy holds its file open (Windows refuses to open a running program for writing).
; It is asked to end as "Завершить" ends it, so that a pending save of its settings is written:
; by the program's own --quit, from a copy of the program that the installer carries (an older
; installed copy may not know the switch). A copy that does not end, or another user's, is left
; to the user; a silent run gives up, with exit code 3, and nothing is replaced or removed.
!macro CLOSE_PROGRAM_FIRST prefix
Function ${prefix}ProgramBusy
  ClearErrors
  StrCpy $0 0
  IfFileExists "$INSTDIR\${PROGRAM}" 0 done
  FileOpen $1 "$INSTDIR\${PROGRAM}" a
  IfErrors 0 +3
  StrCpy $0 1
  Goto done
  FileClose $1
  done:
FunctionEnd

Function ${prefix}CloseProgramFirst
  Call ${prefix}ProgramBusy
  ${If} $0 == 0
    Return
  ${EndIf}
  DetailPrint "Программа работает, ей отправлен запрос на завершение"
  InitPluginsDir
  !ifdef QUIT_HELPER
    SetOutPath "$PLUGINSDIR"
    File "/oname=quit-${PROGRAM}" "${QUIT_HELPER}"
    ExecWait '"$PLUGINSDIR\quit-${PROGRAM}" --quit' $2
  !else
    ExecWait '"$INSTDIR\${PROGRAM}" --quit' $2
  !endif
  retry:
    ; The file is let go a moment after the process has ended.
    StrCpy $3 0
    ${Do}
      Call ${prefix}ProgramBusy
      ${If} $0 == 0
        Return
      ${EndIf}
      Sleep 200
      IntOp $3 $3 + 1
    ${LoopUntil} $3 >= 50
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Программа «${PRODUCT}» сейчас работает. Завершите её (значок в области уведомлений, пункт «Завершить») и нажмите «Повтор»." \
      /SD IDCANCEL IDRETRY retry
    DetailPrint "Программа работает: $INSTDIR\${PROGRAM}"
    SetErrorLevel 3
    Quit
FunctionEnd
!macroend
!define QUIT_HELPER "${PACK}/${PROGRAM}"
!insertmacro CLOSE_PROGRAM_FIRST ""
!undef QUIT_HELPER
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

Section "Программа" SecProgram
  SectionIn RO
  Call CloseProgramFirst
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${PACK}/${PROGRAM}"
  File "/oname=README.txt" "${PACK}/README.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${PACK}/licenses/*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; The entry shows the icon the program's file carries, as "Programs and Features" does.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  ; SHCTX: HKLM for all users, HKCU for the current one.
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=), so that the caller waits for the uninstall and gets its exit code; the
  ; uninstaller and the folder go a moment after it has ended (the end of the Uninstall section).
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" "$0"
  ; A copy of the other mode would be a second entry and a second Start-menu item: it goes.
  ${If} $AllUsers == 1
    ReadRegStr $1 HKCU "${UNINST_KEY}" "InstallLocation"
  ${Else}
    ReadRegStr $1 HKLM "${UNINST_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $1 != $INSTDIR
    DetailPrint "Прежняя установка в $1 остаётся: удалите её в «Программах и компонентах»"
  ${EndIf}
SectionEnd

; For the account that runs the installer. A deployment tool runs it as SYSTEM, which never logs
; in: then each user turns it on in the program, and the log says so.
Section "Автозапуск" SecAutostart
  ${If} $PROFILE == "$SYSDIR\config\systemprofile"
    DetailPrint "Запуск при входе в систему не включён: установка идёт от имени системы (SYSTEM), а не пользователя; его включают в программе: меню «Параметры», пункт «Запускать при входе в систему»"
  ${Else}
    !insertmacro AUTOSTART on "Не удалось включить запуск при входе в систему; его можно включить в программе: меню «Параметры», пункт «Запускать при входе в систему»"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Программа, ярлык в меню «Пуск», тексты лицензий и запись в «Программах и компонентах»."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Запускать программу при входе в систему (для вас; его можно включить и выключить в программе: меню «Параметры»)."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The mode of the copy being removed: where its uninstaller lies.
Function un.onInit
  SetRegView 64
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

; Nothing but what the installer put there: the settings in %APPDATA%\marvex-monitor stay.
Section "Uninstall"
  Call un.CloseProgramFirst
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro AUTOSTART off "Не удалось убрать запуск при входе в систему"
  ${EndIf}
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "${SHORTCUT}"
  DeleteRegKey SHCTX "${UNINST_KEY}"
  ; The uninstaller runs from its folder (_?=) and cannot remove itself: a hidden command does,
  ; with the folder when it is empty, once this process has ended.
  Delete "$INSTDIR\${UNINSTALLER}"
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    ; Started outside the folder, which its own working folder would keep.
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & del /f /q "$INSTDIR\${UNINSTALLER}" & rmdir "$INSTDIR"' SW_HIDE
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
