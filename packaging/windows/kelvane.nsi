; KelvaneSetup.exe: installs the monitor as the service Kelvane (system
; account, automatic start, restart on failure), the e-mail wizard and the
; diagnostic programs, and the windows when the build has them.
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

!define SVC "Kelvane"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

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

  SetOutPath "$INSTDIR"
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

  ; The service: a new one, or an earlier one pointed at this program.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" query ${SVC}'
  Pop $0
  ${If} $0 == 0
    nsExec::ExecToLog '"$SYSDIR\sc.exe" config ${SVC} binPath= "\"$INSTDIR\disk_monitor.exe\" service" start= auto obj= LocalSystem'
  ${Else}
    nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SVC} binPath= "\"$INSTDIR\disk_monitor.exe\" service" start= auto obj= LocalSystem DisplayName= "Kelvane"'
  ${EndIf}
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "Nie udało się zarejestrować usługi Kelvane (kod $0)." /SD IDOK
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" description ${SVC} "Kelvane: monitor stanu dysków (SMART, temperatura, wolne miejsce)"'
  Pop $0
  ; Restart after a crash: 1 min, 1 min, then 5 min; the count resets after a day.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" failure ${SVC} reset= 86400 actions= restart/60000/restart/60000/restart/300000'
  Pop $0
  ; A service that does not start must not pass for a finished install: the
  ; box (or, with /S, the exit code 2) tells the administrator.
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SVC}'
  Pop $0
  ${If} $0 != 0
  ${AndIf} $0 != 1056   ; already running
    SetErrorLevel 2
    MessageBox MB_ICONEXCLAMATION "Usługa Kelvane jest zainstalowana, ale nie udało się jej uruchomić (kod $0). Sprawdź dziennik zdarzeń i uruchom ją poleceniem: sc start Kelvane" /SD IDOK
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
!if /FileExists "${STAGE}\disk_icon.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\disk_icon.ico"
!endif
SectionEnd

; Removes the service and the programs; the data directory (configuration,
; state, SMART data, log) stays.
Section "Uninstall"
  !define UN "un."
  !insertmacro StopService
  !undef UN
  nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SVC}'
  Pop $0
  DeleteRegValue HKLM "${RUN_KEY}" "KelvaneTray"
  Delete "$INSTDIR\disk_monitor.exe"
  Delete "$INSTDIR\setup_email.exe"
  Delete "$INSTDIR\winsmart.exe"
  Delete "$INSTDIR\cdi_reader.exe"
  Delete "$INSTDIR\KelvaneGUI.exe"
  Delete "$INSTDIR\*.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "$SMPROGRAMS\Kelvane"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
