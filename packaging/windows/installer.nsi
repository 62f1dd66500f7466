; The Windows installer: the program's code under Program Files (administrators only), the
; desk's data in a shared folder under ProgramData that the desk accounts may change, a
; Start-menu entry, an optional start at log-on, an uninstaller that keeps the data unless
; asked. Built by scripts/package-windows.sh:
;   makensis -DVERSION=<x.y.z.w> -DSTAGE=<folder with everything to install> -DOUTFILE=<exe>
; Silent use (hotel IT's deployment tools):
;   setup.exe /S [/AUTOSTART] [/SIMULATOR] [/DATA=<data folder>] [/D=<program folder>]
;   uninstall.exe /S [/REMOVEDATA]

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh
!include nsDialogs.nsh

!define PRODUCT "QuorlinStayra门锁接口"
!define PROGRAM "VeltraKandorDoorlock.exe"
!define REGKEY "SOFTWARE\Quorlinstayra\Doorlock"
!define UNINSTKEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuorlinstayraDoorlock"
; BUILTIN\Users by its well-known SID, which every language of Windows understands.
!define DESK_ACCOUNTS "*S-1-5-32-545"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QuorlinStayra Doorlock"
; An upgrade goes where the last installation went.
InstallDirRegKey HKLM "${REGKEY}" "InstallFolder"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "Quorlinstayra"
VIAddVersionKey /LANG=0 "LegalCopyright" "Quorlinstayra"

Var DataDir
Var RemoveData
Var AllowedHosts
Var HostsGiven

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString SecProgram ${LANG_SIMPCHINESE} "门锁接口程序"
LangString SecProgram ${LANG_ENGLISH} "Door-lock interface"
LangString SecAutostart ${LANG_SIMPCHINESE} "登录时启动"
LangString SecAutostart ${LANG_ENGLISH} "Start at log-on"
LangString SecSimulator ${LANG_SIMPCHINESE} "发卡机模拟器（培训用）"
LangString SecSimulator ${LANG_ENGLISH} "Encoder simulator (training)"
LangString RemoveDataText ${LANG_SIMPCHINESE} "同时删除数据文件夹（设置、数据库、日志）："
LangString RemoveDataText ${LANG_ENGLISH} "Also remove the data folder (settings, database, logs):"
LangString Running ${LANG_SIMPCHINESE} "门锁接口正在运行，请先退出程序。"
LangString Running ${LANG_ENGLISH} "The door-lock interface is running: close it first."
LangString Not64 ${LANG_SIMPCHINESE} "本程序需要 64 位 Windows。"
LangString Not64 ${LANG_ENGLISH} "This program needs 64-bit Windows."

Section "!$(SecProgram)" SecProgramId
    SectionIn RO
    SetShellVarContext all

    ; The code. Files of an earlier version are replaced; a CardWR.dll that hotel IT put here
    ; is not the installer's and stays.
    SetOutPath "$INSTDIR"
    SetOverwrite on
    File /r "${STAGE}\program\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The site settings: what code runs, where records go, who may connect. Beside the program,
    ; where only administrators may write, and kept on upgrades; /ALLOWEDHOSTS= names the hotel
    ; system's hosts.
    ${IfNot} ${FileExists} "$INSTDIR\Option.ini"
        FileOpen $0 "$INSTDIR\Option.ini" w
        FileWrite $0 "; Site settings of the door-lock interface: only administrators may change them.$\r$\n"
        FileWrite $0 "; The desk's own settings are in $DataDir\Option.ini.$\r$\n"
        FileClose $0
    ${EndIf}
    ${If} $HostsGiven == 1
        WriteINIStr "$INSTDIR\Option.ini" "Service" "AllowedHosts" "$AllowedHosts"
    ${EndIf}

    ; The data: made once, with the desk accounts allowed to change what is in it. Files that
    ; are there already (Option.ini, Client.db, the outbox, the logs) are never touched.
    CreateDirectory "$DataDir"
    nsExec::ExecToLog 'icacls "$DataDir" /grant ${DESK_ACCOUNTS}:(OI)(CI)M'
    Pop $0
    SetOutPath "$DataDir"
    SetOverwrite off
    File "${STAGE}\data\Client.db"
    SetOverwrite on
    SetOutPath "$INSTDIR"

    WriteRegStr HKLM "${REGKEY}" "InstallFolder" "$INSTDIR"
    WriteRegStr HKLM "${REGKEY}" "DataFolder" "$DataDir"
    WriteRegStr HKLM "${REGKEY}" "Version" "${VERSION}"

    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Quorlinstayra"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" "$0"

    ; The encoder library leaves its files in the working folder: the program starts in the data
    ; folder (a shortcut's working folder is the output folder when it is made).
    SetOutPath "$DataDir"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}"
    SetOutPath "$INSTDIR"
SectionEnd

Section /o "$(SecAutostart)" SecAutostartId
    SetShellVarContext all
    SetOutPath "$DataDir"
    CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}"
    SetOutPath "$INSTDIR"
SectionEnd

Section /o "$(SecSimulator)" SecSimulatorId
    ; Never over the lock maker's DLL.
    SetOutPath "$INSTDIR"
    SetOverwrite off
    File "${STAGE}\simulator\CardWR.dll"
    SetOverwrite on
    ; So that the uninstaller takes it away again; a DLL of the lock maker's stays.
    WriteRegDWORD HKLM "${REGKEY}" "Simulator" 1
SectionEnd

Function StartProgram
    SetOutPath "$DataDir"
    Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

; Another copy would hold the data folder and the files being replaced.
!macro RefuseWhileRunning
    FindWindow $0 "" "${PRODUCT}"
    ${If} $0 <> 0
        MessageBox MB_ICONSTOP "$(Running)" /SD IDOK
        Abort
    ${EndIf}
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "$(Not64)" /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
    ReadRegStr $DataDir HKLM "${REGKEY}" "DataFolder"
    ${If} $DataDir == ""
        StrCpy $DataDir "$APPDATA\QuorlinStayra Doorlock" ; ProgramData, for all users
    ${EndIf}
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/DATA=" $R1
    ${IfNot} ${Errors}
        StrCpy $DataDir $R1
    ${EndIf}
    StrCpy $HostsGiven 0
    ClearErrors
    ${GetOptions} $R0 "/ALLOWEDHOSTS=" $R1
    ${IfNot} ${Errors}
        StrCpy $AllowedHosts $R1
        StrCpy $HostsGiven 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecAutostartId} ${SF_SELECTED}
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/SIMULATOR" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecSimulatorId} ${SF_SELECTED}
    ${EndIf}
    ; Upgrades keep whether the program starts at log-on.
    ${If} ${FileExists} "$SMSTARTUP\${PRODUCT}.lnk"
        SectionSetFlags ${SecAutostartId} ${SF_SELECTED}
    ${EndIf}
    !insertmacro RefuseWhileRunning
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    ReadRegStr $DataDir HKLM "${REGKEY}" "DataFolder"
    StrCpy $RemoveData 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVEDATA" $R1
    ${IfNot} ${Errors}
        StrCpy $RemoveData 1
    ${EndIf}
    !insertmacro RefuseWhileRunning
FunctionEnd

Var RemoveDataBox

Function un.DataPage
    ${If} $DataDir == ""
        Abort
    ${EndIf}
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 24u "$(RemoveDataText)"
    Pop $0
    ${NSD_CreateCheckBox} 0 30u 100% 12u "$DataDir"
    Pop $RemoveDataBox
    nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
    ${NSD_GetState} $RemoveDataBox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $RemoveData 1
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMSTARTUP\${PRODUCT}.lnk"

    ; What the installer put there; the lock maker's CardWR.dll and other files stay with the
    ; folder.
!include "${STAGE}\uninstall-files.nsh"
    ReadRegDWORD $0 HKLM "${REGKEY}" "Simulator"
    ${If} $0 == 1
        Delete "$INSTDIR\CardWR.dll"
    ${EndIf}
    Delete "$INSTDIR\uninstall.exe"

    ; The site settings go with the data when that is asked for, and stay otherwise, as the
    ; desk's settings do.
    ${If} $RemoveData == 1
        Delete "$INSTDIR\Option.ini"
    ${EndIf}
    RMDir "$INSTDIR"

    ${If} $RemoveData == 1
    ${AndIf} $DataDir != ""
        RMDir /r "$DataDir"
    ${EndIf}

    DeleteRegKey HKLM "${UNINSTKEY}"
    DeleteRegKey HKLM "${REGKEY}"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorlinstayra"
SectionEnd
