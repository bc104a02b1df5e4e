; The Melvora player's Windows installer: one per-machine copy under Program Files that starts
; at every logon, for shop PCs that play unattended.
;
; Built by build-installer, which passes:
;   VERSION          the project version (x.y.z)
;   INSTALL_LIST     an include of SetOutPath/File lines for the deployed folder
;   UNINSTALL_LIST   the matching Delete/RMDir lines, so the uninstaller removes exactly those
;   OUTPUT_DIR       where melvora-player-setup-VERSION.exe is written
;
; Silent use (fleet roll-out):  setup.exe /S        uninstall.exe /S [/REMOVEDATA]

!ifndef VERSION | INSTALL_LIST | UNINSTALL_LIST | OUTPUT_DIR
  !error "VERSION, INSTALL_LIST, UNINSTALL_LIST and OUTPUT_DIR must be defined: use build-installer"
!endif

Unicode true
; The player is a 64-bit program, and a 64-bit installer writes the registry's and Program
; Files' native views without redirection.
Target amd64-unicode

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!define PRODUCT "Melvora Player"
!define PUBLISHER "Melvora"
!define EXE "melvora-player.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MelvoraPlayer"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Melvora Player"
; taskkill's exit code when no process has that image name.
!define TASKKILL_NOT_FOUND 128

Name "${PRODUCT}"
OutFile "${OUTPUT_DIR}/melvora-player-setup-${VERSION}.exe"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the installed version is, even if that was chosen with /D=.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var DataDir          ; the player's own folder, C:\Melvora on the system drive
Var PlayerWasRunning ; 1 when a running player was closed to replace or remove its files
Var RemoveData       ; uninstaller: 1 removes $DataDir too
Var DataCheckbox

!define MUI_ABORTWARNING
; The chosen language is kept with the uninstall entry, which the uninstaller removes.
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNowText)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartPlayerAsDesktopUser
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.DataPageCreate un.DataPageLeave
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Spanish"

LangString StartNowText ${LANG_ENGLISH} "Start ${PRODUCT} now"
LangString StartNowText ${LANG_SPANISH} "Iniciar ${PRODUCT} ahora"
LangString NeedAdminText ${LANG_ENGLISH} \
  "${PRODUCT} is installed for every user of this PC: run this program as an administrator."
LangString NeedAdminText ${LANG_SPANISH} \
  "${PRODUCT} se instala para todos los usuarios de este equipo: ejecute este programa como administrador."
LangString ClosingText ${LANG_ENGLISH} "Closing the running player..."
LangString ClosingText ${LANG_SPANISH} "Cerrando el reproductor en ejecución..."
LangString ForceClosingText ${LANG_ENGLISH} "The player did not close: ending it."
LangString ForceClosingText ${LANG_SPANISH} "El reproductor no se cerró: finalizándolo."
LangString RemovingOldText ${LANG_ENGLISH} "Removing the previous version's program files..."
LangString RemovingOldText ${LANG_SPANISH} "Quitando los archivos de programa de la versión anterior..."
LangString DataTitle ${LANG_ENGLISH} "The player's data"
LangString DataTitle ${LANG_SPANISH} "Los datos del reproductor"
LangString DataSubtitle ${LANG_ENGLISH} "Choose whether the player's data stays on this PC."
LangString DataSubtitle ${LANG_SPANISH} "Elija si los datos del reproductor se quedan en este equipo."
LangString DataInfo ${LANG_ENGLISH} \
  "$DataDir holds the shop's zone, its stored records and the downloaded music. It is kept \
  unless you tick the box below, so that installing the player again needs no new sign-in and \
  no new downloads."
LangString DataInfo ${LANG_SPANISH} \
  "$DataDir guarda la zona de la tienda, sus registros y la música descargada. Se conserva \
  salvo que marque la casilla de abajo, para que al instalar de nuevo el reproductor no haga \
  falta volver a iniciar sesión ni descargar otra vez."
LangString RemoveDataText ${LANG_ENGLISH} "&Also remove the player's data ($DataDir)"
LangString RemoveDataText ${LANG_SPANISH} "&Eliminar también los datos del reproductor ($DataDir)"
LangString RemovingDataText ${LANG_ENGLISH} "Removing the player's data..."
LangString RemovingDataText ${LANG_SPANISH} "Eliminando los datos del reproductor..."

; Shared by the installer and the uninstaller (NSIS wants "un." functions for the latter).
!macro DefineCommonFunctions un
  Function ${un}SetDataDir
    ReadEnvStr $DataDir SYSTEMDRIVE
    ${If} $DataDir == ""
      StrCpy $DataDir "C:"
    ${EndIf}
    StrCpy $DataDir "$DataDir\Melvora"
  FunctionEnd

  Function ${un}RequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      MessageBox MB_ICONSTOP "$(NeedAdminText)" /SD IDOK
      SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
      Quit
    ${EndIf}
  FunctionEnd

  ; The player has no window a person closes, so it is asked to close like a log-off asks
  ; (taskkill without /F sends its windows WM_CLOSE), and ended only if it does not.
  Function ${un}ClosePlayer
    StrCpy $PlayerWasRunning 0
    StrCpy $1 0
    ${Do}
      ${If} $1 < 20
        nsExec::Exec '"$SYSDIR\taskkill.exe" /IM ${EXE}'
      ${Else}
        ${If} $1 == 20
          DetailPrint "$(ForceClosingText)"
        ${EndIf}
        nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
      ${EndIf}
      Pop $0
      ${If} $0 == ${TASKKILL_NOT_FOUND}
      ${OrIf} $0 == "error"
        ${Break}
      ${EndIf}
      ${If} $PlayerWasRunning == 0
        DetailPrint "$(ClosingText)"
        StrCpy $PlayerWasRunning 1
      ${EndIf}
      ${If} $1 >= 40
        ${Break}
      ${EndIf}
      Sleep 500
      IntOp $1 $1 + 1
    ${Loop}
  FunctionEnd
!macroend
!insertmacro DefineCommonFunctions ""
!insertmacro DefineCommonFunctions "un."

; An elevated Exec would start the player elevated (and, with another administrator's
; credentials, as that administrator). The shell already running on the desktop starts it as
; the desktop's user instead.
Function StartPlayerAsDesktopUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\${EXE}"'
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  Call RequireAdmin
  Call SetDataDir
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Section "-Install"
  Call ClosePlayer

  ; The previous version's uninstaller knows its own files: run in place, silently, it removes
  ; them (files this version no longer ships included) and keeps the data.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    DetailPrint "$(RemovingOldText)"
    ExecWait '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}

  !include "${INSTALL_LIST}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"
  ; Every account's logon: an elevated installer's HKCU is the administrator's hive, which
  ; on a shop PC is rarely the account that sits logged on playing.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; A silent install shows no pages, so the language is not saved with them.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "${MUI_LANGDLL_REGISTRY_VALUENAME}" $LANGUAGE
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; A silent roll-out restores what it found: a player it closed to replace its files starts
; again, if this session has a desktop shell to start it as its user (a deployment service
; runs without one; the player then starts at the next logon).
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $PlayerWasRunning == 1
    FindWindow $0 "Shell_TrayWnd"
    ${If} $0 != 0
      Call StartPlayerAsDesktopUser
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  Call un.RequireAdmin
  Call un.SetDataDir
  StrCpy $RemoveData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Function un.DataPageCreate
  !insertmacro MUI_HEADER_TEXT "$(DataTitle)" "$(DataSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 48u "$(DataInfo)"
  Pop $0
  ${NSD_CreateCheckbox} 0 60u 100% 12u "$(RemoveDataText)"
  Pop $DataCheckbox
  ${If} $RemoveData == 1
    ${NSD_Check} $DataCheckbox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $DataCheckbox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.ClosePlayer

  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: whatever else someone put there stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ${If} $RemoveData == 1
    DetailPrint "$(RemovingDataText)"
    RMDir /r "$DataDir"
  ${EndIf}
SectionEnd
