; The setup of the Quilmo programs: installs them for the whole computer, updates an
; installation in its place and removes it again. scripts/build-installer builds it and
; defines PRODUCT, COMPANY, VERSION (major.minor.patch), STAGE (the files to install, Setlix.dll
; among them), FILES (the generated INSTALL_FILES and UNINSTALL_FILES macros) and OUTFILE; SIGN,
; when set, is the command that signs a file given as its argument.
;
; The hub and Chronel register themselves (/INSTALL /SILENT), under the names their
; configuration files give; the setup finds a registration again by the program it runs.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A program that cannot be replaced stops the setup (retry or cancel) instead of being skipped,
; so that an update never ends half done.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include TextFunc.nsh
!include x64.nsh
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SERVICES_KEY "SYSTEM\CurrentControlSet\Services"
!define SETLIX "$PLUGINSDIR\Setlix.dll"
!define HUB "Kivo2Service.exe"
!define CHRONEL "Chronel.exe"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!ifdef SIGN
  !finalize '"${SIGN}" "%1"'
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Var Update      ; 1 when this computer has an installation, which is then updated in its place
Var OldVersion
Var HttpPort    ; the new installation's ports and agent password, shown on the last page
Var TcpPort
Var Password
Var Address
Var FinishText
Var NotRunning  ; one line per service that did not start, with why; "" when both run
Var NotRunningCode  ; the silent exit code for them: 3 the hub, 4 Chronel, 5 both

!define MUI_ABORTWARNING
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpdate
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} ist eingerichtet"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "Die Programme werden entfernt. Ihre Einstellungen (Kivo2.conf, Chronel.conf, schedule.conf) bleiben erhalten, wenn Sie sie nicht zum Entfernen ankreuzen."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "${PRODUCT} Einrichtung"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "${COMPANY}"

; --- Services, for the setup and the uninstaller alike --------------------------------------

; FindService: the name of the service that runs $INSTDIR\<program> (on the stack), or "".
!macro FIND_SERVICE un
Function ${un}FindService
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  StrCpy $R1 0
  ${Do}
    EnumRegKey $R2 HKLM "${SERVICES_KEY}" $R1
    ${If} $R2 == ""
      StrCpy $R0 ""
      ${ExitDo}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ReadRegStr $R3 HKLM "${SERVICES_KEY}\$R2" "ImagePath"
    ${If} $R3 == "$INSTDIR\$R0"
    ${OrIf} $R3 == '"$INSTDIR\$R0"'
      StrCpy $R0 $R2
      ${ExitDo}
    ${EndIf}
  ${Loop}
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro FIND_SERVICE ""
!insertmacro FIND_SERVICE "un."

; StopService: asks the service of $INSTDIR\<program> (on the stack) to stop and waits up to
; 30 seconds until it has stopped and its process has ended (Windows keeps a running
; program's file locked); nothing when there is none.
!macro STOP_SERVICE un
Function ${un}StopService
  Call ${un}FindService
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ${If} $R0 != ""
    DetailPrint "Dienst $R0 wird angehalten..."
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .R1'
    ${If} $R1 P<> 0
      ; SERVICE_STOP | SERVICE_QUERY_STATUS
      System::Call 'advapi32::OpenServiceW(p R1, w R0, i 0x24) p .R2'
      ${If} $R2 P<> 0
        ; SERVICE_STATUS_PROCESS: the state is its second field, the process its eighth.
        System::Call '*(&i36) p .R3'
        System::Call 'advapi32::QueryServiceStatusEx(p R2, i 0, p R3, i 36, *i .R4) i .R4'
        System::Call '*$R3(i, i, i, i, i, i, i, i .R4)'
        StrCpy $R5 0
        ${If} $R4 <> 0
          System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i R4) p .R5'  ; SYNCHRONIZE
        ${EndIf}
        System::Call 'advapi32::ControlService(p R2, i 1, p R3) i'
        ${For} $R4 1 300
          System::Call 'advapi32::QueryServiceStatus(p R2, p R3) i'
          System::Call '*$R3(i, i .R0)'
          ${IfThen} $R0 == 1 ${|} ${ExitFor} ${|}  ; SERVICE_STOPPED
          Sleep 100
        ${Next}
        ${If} $R5 P<> 0
          System::Call 'kernel32::WaitForSingleObject(p R5, i 30000) i'
          System::Call 'kernel32::CloseHandle(p R5)'
        ${EndIf}
        System::Free $R3
        System::Call 'advapi32::CloseServiceHandle(p R2)'
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p R1)'
    ${EndIf}
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro STOP_SERVICE ""
!insertmacro STOP_SERVICE "un."

; ServiceStatus: the state of the service named on the stack as "<state> <Win32 exit code>
; <service-specific exit code>" (4: running, 1: stopped), waiting up to 30 seconds while it
; is still starting; "0 0 0" when it cannot be queried.
Function ServiceStatus
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R4 0
  StrCpy $R5 0
  StrCpy $R6 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .R1'
  ${If} $R1 P<> 0
    System::Call 'advapi32::OpenServiceW(p R1, w R0, i 0x4) p .R2'  ; SERVICE_QUERY_STATUS
    ${If} $R2 P<> 0
      System::Call '*(&i36) p .R3'
      ${For} $R0 1 300
        System::Call 'advapi32::QueryServiceStatusEx(p R2, i 0, p R3, i 36, *i .R4) i .R4'
        System::Call '*$R3(i, i .R4, i, i .R5, i .R6)'
        ${IfThen} $R4 == 4 ${|} ${ExitFor} ${|}  ; SERVICE_RUNNING
        ${IfThen} $R4 == 1 ${|} ${ExitFor} ${|}  ; SERVICE_STOPPED
        Sleep 100
      ${Next}
      System::Free $R3
      System::Call 'advapi32::CloseServiceHandle(p R2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p R1)'
  ${EndIf}
  StrCpy $R0 "$R4 $R5 $R6"
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; WhyNotRunning: (service, program, Win32 exit code, specific code) -> one German line that
; says which service does not run and why, as far as the setup can tell.
Function WhyNotRunning
  Exch $R3  ; specific code
  Exch
  Exch $R2  ; Win32 exit code
  Exch 2
  Exch $R1  ; program
  Exch 3
  Exch $R0  ; service
  Push $R4
  Push $R5
  StrCpy $R4 "Der Dienst $R0 läuft nicht"
  ${If} $R2 == 1066  ; ERROR_SERVICE_SPECIFIC_ERROR: the program ended its start
    StrCpy $R4 "$R4 (er hat seinen Start mit dem Code $R3 beendet)"
  ${ElseIf} $R2 != 0
    StrCpy $R4 "$R4 (Windows-Fehler $R2)"
  ${EndIf}
  ${If} $R1 == "${HUB}"
    ; The likeliest reason: another program holds the hub's HTTP port.
    ClearErrors
    ${ConfigRead} "$INSTDIR\Kivo2.conf" "httpport=" $R5
    ${If} ${Errors}
    ${OrIf} $R5 == ""
      StrCpy $R5 38921
    ${EndIf}
    System::Call '${SETLIX}::PortAvailable(i R5) i .R2'
    ${If} $R2 != 0
      StrCpy $R4 "$R4: Port $R5 (httpport in Kivo2.conf) ist von einem anderen Programm belegt. Beenden Sie dieses Programm oder tragen Sie einen freien Port ein, dann starten Sie den Dienst mit Kivo2Start.bat."
    ${Else}
      StrCpy $R4 "$R4. Die Ursache steht in der Ereignisanzeige (Windows-Protokolle, Anwendung, Quelle $R0); Kivo2Service.exe /CHECK prüft Kivo2.conf."
    ${EndIf}
  ${Else}
    StrCpy $R4 "$R4. Die Ursache steht in der Ereignisanzeige (Windows-Protokolle, Anwendung, Quelle $R0); Chronel.exe /CHECK prüft schedule.conf."
  ${EndIf}
  StrCpy $R0 $R4
  Pop $R5
  Pop $R4
  Exch $R0  ; the line on the stack, $R0 as it was; below it $R3, $R2, $R1 as they were
  Exch
  Pop $R3
  Exch
  Pop $R2
  Exch
  Pop $R1
FunctionEnd

; RegisterService: runs `$INSTDIR\<program> /INSTALL /SILENT` unless the program is registered
; already, then starts the service with `net start` and checks that it runs. Pushes "" when
; it is registered, else the reason; a service that is registered but does not run adds its
; line to $NotRunning.
Function RegisterService
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R0
  Call FindService
  Pop $R1
  ${If} $R1 == ""
    DetailPrint "$R0 wird als Dienst eingerichtet..."
    nsExec::ExecToLog '"$INSTDIR\$R0" /INSTALL /SILENT'
    Pop $R2
    Push $R0
    Call FindService
    Pop $R1
  ${EndIf}
  ${If} $R1 == ""
    StrCpy $R0 "$R0 konnte nicht als Dienst eingerichtet werden."
  ${Else}
    nsExec::ExecToLog 'net start "$R1"'
    Pop $R2
    Push $R1
    Call ServiceStatus
    Pop $R2
    ${WordFind} "$R2" " " "+1" $R3  ; the state
    ${If} $R3 != 4
      ${WordFind} "$R2" " " "+2" $R3
      ${WordFind} "$R2" " " "+3" $R4
      Push $R1
      Push $R0
      Push $R3
      Push $R4
      Call WhyNotRunning
      Pop $R3
      DetailPrint "$R3"
      StrCpy $NotRunning "$NotRunning$R3$\r$\n"
      ${If} $R0 == "${HUB}"
        IntOp $NotRunningCode $NotRunningCode | 1
      ${Else}
        IntOp $NotRunningCode $NotRunningCode | 2
      ${EndIf}
    ${EndIf}
    StrCpy $R0 ""
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; --- The setup ------------------------------------------------------------------------------

Function .onInit
  SetRegView 64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} braucht ein 64-Bit-Windows." /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Die Einrichtung braucht Administratorrechte." /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${HUB}"
    StrCpy $Update 1
    StrCpy $INSTDIR $0
    ReadRegStr $OldVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${VersionCompare} "${VERSION}" "$OldVersion" $1  ; 1: this setup is newer
    ${If} $1 != 1
      MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT} $OldVersion ist bereits installiert, diese Einrichtung hat Version ${VERSION}.$\r$\n$\r$\nTrotzdem installieren?" /SD IDNO IDYES +3
        SetErrorLevel 2
        Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipOnUpdate
  ${IfThen} $Update == 1 ${|} Abort ${|}
FunctionEnd

; The ports of a new installation: each default while it is free, else the first free port
; from 38923 on that the other does not use.
Function PickPort  ; (default, other) -> port, or 65535 when none is free
  Exch $R1  ; other
  Exch
  Exch $R0  ; default
  Push $R2
  System::Call '${SETLIX}::PortAvailable(i R0) i .R2'
  ${If} $R2 != 0
  ${OrIf} $R0 == $R1
    System::Call '${SETLIX}::FindAvailablePort(i 38923, i 1000) i .R0'
    ${If} $R0 == $R1
      IntOp $R0 $R0 + 1
      System::Call '${SETLIX}::FindAvailablePort(i R0, i 1000) i .R0'
    ${EndIf}
  ${EndIf}
  Pop $R2
  Exch $R0
  Exch
  Pop $R1
FunctionEnd

; Kivo2.conf of a new installation: its ports and a new agent password.
Function WriteHubConf
  Push 38921
  Push 0
  Call PickPort
  Pop $HttpPort
  Push 38922
  Push $HttpPort
  Call PickPort
  Pop $TcpPort
  ${If} $HttpPort == 65535
  ${OrIf} $TcpPort == 65535
    MessageBox MB_ICONSTOP "Es ist kein freier Port für Kivo2Service zu finden." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
  System::Call '${SETLIX}::GetRandomPassword(m .R0) i .R1'
  ${If} $R1 != 0
    MessageBox MB_ICONSTOP "Es konnte kein Kennwort für den Geräteagenten erzeugt werden." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
  StrCpy $Password $R0
  ClearErrors
  FileOpen $R0 "$INSTDIR\Kivo2.conf" w
  FileWrite $R0 "httpport=$HttpPort$\r$\ntcpport=$TcpPort$\r$\npassword=$Password$\r$\n"
  FileClose $R0
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "Kivo2.conf konnte nicht geschrieben werden." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
  ; It holds the agent password: administrators and the system only.
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\Kivo2.conf" /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F'
  Pop $R0
  DetailPrint "Kivo2.conf: HTTP-Port $HttpPort, Port für den Geräteagenten $TcpPort"
FunctionEnd

Section "Programme" SecPrograms
  SectionIn RO
  SetShellVarContext all
  InitPluginsDir
  File "/oname=${SETLIX}" "${STAGE}/Setlix.dll"

  ${If} $Update == 1
    DetailPrint "${PRODUCT} $OldVersion wird auf ${VERSION} aktualisiert."
    Push ${HUB}
    Call StopService
    Push ${CHRONEL}
    Call StopService
    !ifdef HAVE_KONFAN
      ; Konfan starts the update and then ends: wait up to 30 seconds until its program may
      ; be replaced, rather than stop at it.
      ${For} $0 1 60
        ClearErrors
        FileOpen $1 "$INSTDIR\Konfan.exe" a
        ${IfNot} ${Errors}
          FileClose $1
          ${ExitFor}
        ${EndIf}
        Sleep 500
      ${Next}
    !endif
  ${EndIf}

  !insertmacro INSTALL_FILES
  SetOutPath "$INSTDIR"
  ; The services run these programs with the system's rights: only administrators and the
  ; system may change them, users may run them, as in Program Files, also where the
  ; directory lies elsewhere (a new folder under C:\ would let every user write in it).
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $0
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  !ifdef HAVE_KONFAN
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Einrichtung.lnk" "$INSTDIR\Konfan.exe"
  !endif

  ; "Apps and Features"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${IfNot} ${FileExists} "$INSTDIR\Kivo2.conf"
    Call WriteHubConf
  ${EndIf}

  StrCpy $NotRunning ""
  StrCpy $NotRunningCode 0
  Push ${HUB}
  Call RegisterService
  Pop $0
  Push ${CHRONEL}
  Call RegisterService
  Pop $1
  ${If} "$0$1" != ""
    MessageBox MB_ICONSTOP "$0 $1" /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}

  System::Call '${SETLIX}::GetIP(m .R0) i'
  StrCpy $Address $R0
  ${If} $NotRunning != ""
    ; Installed, but not every service runs: the page and the exit code say which and why.
    IntOp $0 $NotRunningCode + 2  ; 3: the hub, 4: Chronel, 5: both
    SetErrorLevel $0
    StrCpy $FinishText "${PRODUCT} ${VERSION} ist installiert, aber nicht jeder Dienst läuft:$\r$\n$\r$\n$NotRunning"
    ${If} $Password != ""
      StrCpy $FinishText "$FinishText$\r$\nAdresse dieses Computers: $Address$\r$\nPort der Webanwendung: $HttpPort$\r$\nPort für den Geräteagenten: $TcpPort$\r$\nKennwort für den Geräteagenten: $Password (steht in Kivo2.conf)"
    ${EndIf}
  ${ElseIf} $Update == 1
    StrCpy $FinishText "${PRODUCT} ist auf Version ${VERSION} aktualisiert, die Dienste laufen wieder. Die Einstellungen sind unverändert."
  ${ElseIf} $Password != ""
    StrCpy $FinishText "Die Dienste laufen.$\r$\n$\r$\nAdresse dieses Computers: $Address$\r$\nPort der Webanwendung: $HttpPort$\r$\nPort für den Geräteagenten: $TcpPort$\r$\n$\r$\nKennwort für den Geräteagenten: $Password$\r$\n$\r$\nTragen Sie das Kennwort im Geräteagenten ein. Es wird nur jetzt angezeigt und steht in Kivo2.conf."
  ${Else}
    StrCpy $FinishText "Die Dienste laufen.$\r$\n$\r$\nAdresse dieses Computers: $Address$\r$\nDie Einstellungen stehen in Kivo2.conf."
  ${EndIf}
SectionEnd

; --- The uninstaller ------------------------------------------------------------------------

Function un.onInit
  SetRegView 64
FunctionEnd

; Removes the service of $INSTDIR\<program> (on the stack) with the program's own switch.
; Pushes "" when it is gone, else a line that says which service is still registered and why.
Function un.RemoveService
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R0
  Call un.StopService
  StrCpy $R3 ""
  ${For} $R2 1 10
    Push $R0
    Call un.FindService
    Pop $R1
    ${IfThen} $R1 == "" ${|} ${ExitFor} ${|}
    ; A stopped hub frees its agent port a moment after it reports the stop.
    ${IfThen} $R2 > 1 ${|} Sleep 1000 ${|}
    nsExec::ExecToLog '"$INSTDIR\$R0" /UNINSTALL /SILENT'
    Pop $R3
  ${Next}
  Push $R0
  Call un.FindService
  Pop $R1
  ${If} $R1 != ""
    StrCpy $R0 "Der Dienst $R1 ist noch eingetragen: $R0 /UNINSTALL endete mit dem Code $R3 (die Meldung steht oben im Protokoll).$\r$\n"
  ${Else}
    StrCpy $R0 ""
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

Section "-un.Programme"
  SetShellVarContext all
  Push ${HUB}
  Call un.RemoveService
  Pop $0
  Push ${CHRONEL}
  Call un.RemoveService
  Pop $1
  ; A program goes only after its service: a service whose program is gone can no longer be
  ; removed by it. So while one is registered, every file and the "Apps and Features" entry stay.
  ${If} "$0$1" != ""
    DetailPrint "$0$1"
    MessageBox MB_ICONSTOP "$0$1$\r$\nDie Programme bleiben in $INSTDIR, damit der Dienst entfernt werden kann. Beenden Sie, was den Dienst hält (etwa einen laufenden Kivo2Service.exe außerhalb des Dienstes), und starten Sie die Deinstallation erneut." /SD IDOK
    SetErrorLevel 1
    Abort
  ${EndIf}
  !insertmacro UNINSTALL_FILES
  Delete "$INSTDIR\HowToStart.txt"
  Delete "$INSTDIR\Uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}\Einrichtung.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Einstellungen entfernen" UnSecSettings
  Delete "$INSTDIR\Kivo2.conf"
  Delete "$INSTDIR\Chronel.conf"
  Delete "$INSTDIR\schedule.conf"
  Delete "$INSTDIR\Konfan.conf"
  Delete "$INSTDIR\Scanvo.conf"
SectionEnd

Section "-un.Verzeichnis"
  RMDir "$INSTDIR"  ; only when nothing else is left in it
SectionEnd
