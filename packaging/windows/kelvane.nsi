; KelvaneSetup.exe: installs the monitor as the service Kelvane (system
; account, delayed automatic start, restart on failure), the e-mail wizard and
; the diagnostic programs, and the windows when the build has them. The
; service is registered by the monitor itself (`disk_monitor.exe setup`),
; through the service-control API, the same way on Windows and under Wine.
; makensis -DSTAGE=<folder with the .exe and .ico files> -DOUTFILE=<setup.exe> -DVERSION=<x.y.z> kelvane.nsi
; Silent: KelvaneSetup.exe /S   (uninstall: "%ProgramFiles%\Kelvane\uninstall.exe" /S)
; A 64-bit installer for 64-bit programs: it also runs under a Wine without
; 32-bit support, as on the build machines.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "nsDialogs.nsh"
!include "FileFunc.nsh"

!define SVC "Kelvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TRAY_CLASS "KelvaneTrayClass"
!define TRAY_EXIT 1005   ; the tray menu's "Zakoncz": removes the icon and ends the tray

Var TrayClosed   ; 1 when a running tray was asked to close for the copy
Var RemoveData   ; the uninstaller's box: 1 when ticked
Var RemoveDataBox

Name "Kelvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kelvane"
BrandingText "Kelvane ${VERSION} · ORVA"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Kelvane"
VIAddVersionKey /LANG=0 "FileDescription" "Instalator Kelvane"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "ORVA"
VIAddVersionKey /LANG=0 "LegalCopyright" "ORVA"

!if /FileExists "${STAGE}\disk_icon.ico"
  !define MUI_ICON "${STAGE}\disk_icon.ico"
  !define MUI_UNICON "${STAGE}\disk_icon.ico"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\setup_email.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Skonfiguruj powiadomienia e-mail (kreator)"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Polish"

; Stops the service and waits up to 30 s for it to end, so its program can
; be replaced or removed.
!macro StopService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" stop ${SVC}'
  Pop $0
  StrCpy $1 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SVC}'
    Pop $0
    Pop $2
    ${If} $0 != 0
      ${Break}   ; no such service
    ${EndIf}
    Push $2
    Push "STOPPED"
    Call ${UN}StrContains
    Pop $3
    ${If} $3 == 1
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 60
!macroend

; Asks every tray of this session to end (its hidden window, by class) and
; waits up to 9 s for them to go, so KelvaneGUI.exe can be replaced or
; removed. A tray of another session stays; its file is moved aside below.
!macro CloseTrays
  StrCpy $TrayClosed 0
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${TRAY_CLASS}" ""
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    StrCpy $TrayClosed 1
    SendMessage $0 ${WM_COMMAND} ${TRAY_EXIT} 0 /TIMEOUT=2000
    Sleep 300
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 30
  ${If} $TrayClosed == 1
    Sleep 500   ; the process ends after its window
  ${EndIf}
!macroend

; A program still running (a tray of another user, a check the tray started)
; cannot be overwritten or deleted, but it can be renamed: move it aside and
; delete it at the next restart.
!macro FreeFile NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    Delete "$INSTDIR\${NAME}"
    ${If} ${Errors}
      Delete "$INSTDIR\${NAME}.old"
      Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
      Delete /REBOOTOK "$INSTDIR\${NAME}.old"
    ${EndIf}
  ${EndIf}
!macroend

!macro StrContainsFn UN
Function ${UN}StrContains   ; stack: haystack, needle -> 1 or 0
  Exch $R1   ; needle
  Exch
  Exch $R0   ; haystack
  Push $R2
  Push $R3
  Push $R4
  StrLen $R3 $R1
  StrCpy $R4 0
  StrCpy $R2 0
  ${Do}
    StrCpy $R2 $R0 $R3 $R4
    ${If} $R2 == ""
      StrCpy $R2 0
      ${Break}
    ${EndIf}
    ${If} $R2 == $R1
      StrCpy $R2 1
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
  StrCpy $R0 $R2
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro StrContainsFn ""
!insertmacro StrContainsFn "un."

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Kelvane wymaga 64-bitowego systemu Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The install folder, wherever /D= puts it (under C:\ or on a second volume
; users inherit Modify there), gets the admin-only list with Administrators
; as its owner before anything is copied into it or run from it; a link at
; its name is refused, and a library found there was planted (the programs
; ship none).
Section "-InstallFolder"
  CreateDirectory "$INSTDIR"
  System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR") i .r0'
  IntOp $1 $0 & 0x400   ; FILE_ATTRIBUTE_REPARSE_POINT
  ${If} $0 == -1
  ${OrIf} $1 != 0
    SetErrorLevel 3
    MessageBox MB_ICONSTOP "Folder instalacji $INSTDIR jest linkiem albo nie da się go utworzyć. Wybierz inny folder." /SD IDOK
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /T /L /C /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /L /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\*" /reset /T /L /C /Q'
  Pop $0
  Delete "$INSTDIR\*.dll"
SectionEnd

Section "Kelvane" SecMain
  SectionIn RO
  !define UN ""
  !insertmacro StopService
  !undef UN
  !insertmacro CloseTrays

  SetOutPath "$INSTDIR"
  !insertmacro FreeFile disk_monitor.exe
  !insertmacro FreeFile setup_email.exe
  !insertmacro FreeFile winsmart.exe
  !insertmacro FreeFile cdi_reader.exe
  !insertmacro FreeFile KelvaneGUI.exe
  File "${STAGE}\disk_monitor.exe"
  File "${STAGE}\setup_email.exe"
  File "${STAGE}\winsmart.exe"
  File "${STAGE}\cdi_reader.exe"
  File /nonfatal "${STAGE}\*.ico"
!if /FileExists "${STAGE}\KelvaneGUI.exe"
  File "${STAGE}\KelvaneGUI.exe"
  CreateDirectory "$SMPROGRAMS\Kelvane"
  CreateShortcut "$SMPROGRAMS\Kelvane\Kelvane.lnk" "$INSTDIR\KelvaneGUI.exe" "status"
  CreateShortcut "$SMPROGRAMS\Kelvane\Ustawienia Kelvane.lnk" "$INSTDIR\KelvaneGUI.exe" "config"
  ; The tray icon for everyone who logs on.
  WriteRegStr HKLM "${RUN_KEY}" "KelvaneTray" '"$INSTDIR\KelvaneGUI.exe" tray'
!endif
  CreateDirectory "$SMPROGRAMS\Kelvane"
  CreateShortcut "$SMPROGRAMS\Kelvane\Kreator e-mail Kelvane.lnk" "$INSTDIR\setup_email.exe"

  ; The data directory through the service's own code: owner Administrators,
  ; SYSTEM and administrators change, users read and may add the check-now
  ; flag, config.json admin-only; a link or a folder a user made first is
  ; moved aside and made again (the service does the same at every start).
  nsExec::ExecToLog '"$INSTDIR\disk_monitor.exe" secure-data-dir'
  Pop $0

  ; The service: a new one, or an earlier one pointed at this program, with
  ; its description, delayed start, restart after a failure (1 min, 1 min,
  ; then 5 min, also after an exit with an error status; the count resets
  ; after a day) and the event log source of its failures.
  nsExec::ExecToLog '"$INSTDIR\disk_monitor.exe" setup install'
  Pop $0
  ${If} $0 != 0
    SetErrorLevel 2
    MessageBox MB_ICONSTOP "Nie udało się zarejestrować usługi Kelvane (kod $0)." /SD IDOK
    Abort
  ${EndIf}
  ; A service that does not start must not pass for a finished install: the
  ; box (or, with /S, the exit code 2) tells the administrator.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SVC}'
  Pop $0
  ${If} $0 != 0
  ${AndIf} $0 != 1056   ; already running
    SetErrorLevel 2
    MessageBox MB_ICONEXCLAMATION "Usługa Kelvane jest zainstalowana, ale nie udało się jej uruchomić (kod $0). Sprawdź dziennik zdarzeń i uruchom ją poleceniem: sc start Kelvane" /SD IDOK
  ${EndIf}

  ; The tray closed for the copy comes back for the user whose desktop this is.
  ${If} $TrayClosed == 1
    nsExec::ExecToLog '"$INSTDIR\disk_monitor.exe" setup start-tray'
    Pop $0
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Kelvane"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "ORVA"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0
!if /FileExists "${STAGE}\disk_icon.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\disk_icon.ico"
!endif
SectionEnd

; The interactive uninstaller's one question: also remove the data
; directory? Unticked, so a click through keeps it; a silent uninstall never
; shows the page and keeps it.
Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Ustawienia i dane" "Folder danych: $APPDATA\Kelvane"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 24u "Ustawienia, stan dysków, historia i dziennik zostaną zachowane, chyba że zaznaczysz pole poniżej."
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "Usuń także ustawienia i dane (config.json z hasłem SMTP, historia)"
  Pop $RemoveDataBox
  ${NSD_SetState} $RemoveDataBox ${BST_UNCHECKED}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $RemoveData
FunctionEnd

; Removes the service, its event log source and the programs; the data
; directory (configuration, state, SMART data, history, log) stays unless
; the box above was ticked (the monitor decides: a silent uninstall keeps it).
Section "Uninstall"
  !define UN "un."
  !insertmacro StopService
  !undef UN
  !insertmacro CloseTrays
  StrCpy $1 ""
  ${If} ${Silent}
    StrCpy $1 " --silent"
  ${EndIf}
  ${If} $RemoveData == ${BST_CHECKED}
    StrCpy $1 "$1 --remove-data"
  ${EndIf}
  nsExec::ExecToLog '"$INSTDIR\disk_monitor.exe" setup remove$1'
  Pop $0
  ${If} $0 != 0
    ; a damaged installation without its monitor: the service goes anyway
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SVC}'
    Pop $0
  ${EndIf}
  DeleteRegValue HKLM "${RUN_KEY}" "KelvaneTray"
  Delete /REBOOTOK "$INSTDIR\disk_monitor.exe"
  Delete /REBOOTOK "$INSTDIR\setup_email.exe"
  Delete /REBOOTOK "$INSTDIR\winsmart.exe"
  Delete /REBOOTOK "$INSTDIR\cdi_reader.exe"
  Delete /REBOOTOK "$INSTDIR\KelvaneGUI.exe"
  Delete "$INSTDIR\*.old"
  Delete "$INSTDIR\*.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  RMDir /r "$SMPROGRAMS\Kelvane"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
