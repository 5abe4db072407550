/*
 * Creates every window of the program once through the application and stores each in its global
 * pointer, which stays nullptr until then. Windows reach one another only through these pointers,
 * for example the options window opens the serial options and password windows. So no window may
 * use another before this has run.
 */
#include "startup/AllForms.h"

#include "config/Configwin.h"
#include "config/Hintlevelswin.h"
#include "monitor/Aboutwin.h"
#include "monitor/Mainwin.h"
#include "monitor/Registroeventiwin.h"
#include "monitor/Reqinfowin.h"
#include "passwords/Getpasswordwin.h"
#include "passwords/Inputpasswordwin.h"
#include "platform/Application.h"
#include "settings/Opzioni.h"
#include "settings/Opzioniserialewin.h"
#include "startup/Collegaawin.h"
#include "startup/Identificazioneutentewin.h"
#include "startup/Startwin.h"

void CreateAllForms(TApplication& application) {
    StartFrm = application.CreateForm<TStartFrm>();
    AboutFrm = application.CreateForm<TAboutFrm>();
    ConfigFrm = application.CreateForm<TConfigFrm>();
    GetPasswordFrm = application.CreateForm<TGetPasswordFrm>();
    HintLevelsFrm = application.CreateForm<THintLevelsFrm>();
    LogonFrm = application.CreateForm<TLogonFrm>();
    InputPasswordFrm = application.CreateForm<TInputPasswordFrm>();
    MainFrm = application.CreateForm<TMainFrm>();
    OpzioniFrm = application.CreateForm<TOpzioniFrm>();
    OpzioniSerialeFrm = application.CreateForm<TOpzioniSerialeFrm>();
    ReqSuInfoFrm = application.CreateForm<TReqSuInfoFrm>();
    // Beyond the original eleven, after them.
    RegistroEventiFrm = application.CreateForm<TRegistroEventiFrm>();
    CollegaAFrm = application.CreateForm<TCollegaAFrm>();
}
