/* Public interface of libOrvexLink.so, the board link library.
 *
 * The library holds one connection per process; no call takes a handle. Every
 * block handed across this interface is packed and little-endian, texts are
 * zero-terminated 8-bit (Windows-1252) strings within their declared size.
 * The tool loads the library at run time and resolves these names with dlsym,
 * so the typedefs below are the contract, not the prototypes.
 */
#ifndef ORVEXLINK_H
#define ORVEXLINK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Connection parameters, 523 bytes. Bytes a connection kind does not use stay 0. */
typedef struct TConnParams {
    int32_t ComPort;       /* serial port number, 1 = COM1 */
    int32_t Baud;          /* 38400 */
    int32_t DataBits;      /* 8 */
    int32_t LineOption;    /* 0 */
    uint8_t UseModem;      /* 1 for a modem */
    uint8_t Reserved;      /* 0 */
    char PhoneNumber[99];  /* up to 98 characters */
    uint8_t DialOption;    /* 119 for a modem */
    char ModemInit[100];   /* "AT&D0&K0X3" for a modem */
    char HostAddress[100]; /* up to 99 characters */
    char ExtraText1[100];  /* empty for network kinds */
    int32_t Port;          /* network port */
    char ExtraText2[100];  /* empty for network kinds */
    uint8_t Kind;          /* 1 serial, 2 modem, 3 TCP/IP, 4 TCP broadcast, 5 UDP broadcast */
} TConnParams;

/* One frame: a command character, a data block and its length, 242 bytes. */
typedef struct TZelkBasicMsg {
    uint8_t Command;
    uint8_t Data[231];
    uint8_t ControlA;
    uint8_t Reserved[3];
    uint8_t ControlB;
    uint8_t Length;      /* data bytes in use, 0 to 231 */
    uint8_t LinkWord[4]; /* carried along, never interpreted by the tool */
} TZelkBasicMsg;

#pragma pack(pop)

#define OCI_MAX_DATA 231

/* The connection kinds of TConnParams.Kind. */
enum {
    OCI_LINK_SERIAL = 1,
    OCI_LINK_MODEM = 2,
    OCI_LINK_TCP = 3,
    OCI_LINK_TCP_BROADCAST = 4,
    OCI_LINK_UDP_BROADCAST = 5
};

/* A method pointer passed by value: the code and the object it is called on.
 * Rx notifications call   void Code(void* Data, const TZelkBasicMsg* frame);
 * error notifications call void Code(void* Data, int32_t errorCode).
 * An empty method (Code NULL) switches the notification off. */
typedef struct TOciMethod {
    void* Code;
    void* Data;
} TOciMethod;

typedef void (*TOciRxProc)(void* data, const TZelkBasicMsg* frame);
typedef void (*TOciErrorProc)(void* data, int32_t errorCode);

/* The 23 entry points, in the order the tool resolves them. */
typedef bool (*TociCreateNewConnection)(const TConnParams* params);
typedef void (*TociDeleteConnection)(void);
typedef void (*TociSetProtocol)(int32_t protocol);
typedef bool (*TociIsValid)(void);
typedef bool (*TociIsBusy)(void);
typedef bool (*TociIsConnected)(void);
typedef bool (*TociWaitToConnect)(uint32_t timeoutMs);
typedef bool (*TociConnectedRequest)(TZelkBasicMsg* request, TZelkBasicMsg* answer);
typedef bool (*TociDatagramRequest)(TZelkBasicMsg* request, TZelkBasicMsg* answer);
typedef bool (*TociRequest)(TZelkBasicMsg* request, TZelkBasicMsg* answer);
typedef bool (*TociSuspendConnection)(void);
typedef bool (*TociResumeConnection)(void);
typedef void (*TociSetNotifyError)(TOciMethod method);
typedef void (*TociSetNotifyRx)(TOciMethod method);
typedef TOciMethod (*TociGetNotifyError)(void);
typedef TOciMethod (*TociGetNotifyRx)(void);
typedef void (*TociSetTxTimeout)(uint32_t timeoutMs);
typedef uint32_t (*TociGetTxTimeout)(void);
typedef void (*TociSetLog)(const char* fileName, int32_t level);
typedef void (*TociLog)(int32_t level, const char* text);
typedef void (*TociSetUnsyncNotifyError)(TOciMethod method);
typedef void (*TociSetUnsyncNotifyRx)(TOciMethod method);
typedef void (*TociCheckSynchronize)(void);

/* Beyond the 23, optional: a caller looks it up and does without it when it is
 * missing. Waits up to waitMs for the hang-up of the connection ended last (it runs
 * in the background) and tells how it ended. */
enum {
    OCI_HANGUP_NONE = 0,        /* no call was up: nothing to hang up */
    OCI_HANGUP_CONFIRMED = 1,   /* the modem confirmed the call's end */
    OCI_HANGUP_UNCONFIRMED = 2, /* the end could not be confirmed: the line may be off-hook */
    OCI_HANGUP_PENDING = 3      /* still under way after waitMs */
};
typedef int32_t (*TociHangUpResult)(uint32_t waitMs);

/* Beyond the 23, optional like ociHangUpResult: why the last ociCreateNewConnection,
 * ociWaitToConnect or request (ociConnectedRequest, ociDatagramRequest, ociRequest)
 * failed, OCI_FAIL_NONE when it succeeded. A caller asks right after the call that
 * failed, from the thread that made it. Codes not listed here may come from a newer
 * library and read as OCI_FAIL_OTHER. */
enum {
    OCI_FAIL_NONE = 0,
    OCI_FAIL_OTHER = 1,              /* none of those below */
    OCI_FAIL_CANCELLED = 2,          /* ended by ociDeleteConnection or ociCreateNewConnection */
    OCI_FAIL_INVALID = 3,            /* parameters no link can be opened with */
    OCI_FAIL_HOST_NOT_FOUND = 4,     /* the host name does not resolve */
    OCI_FAIL_UNREACHABLE = 5,        /* no route to the address */
    OCI_FAIL_REFUSED = 6,            /* nothing listens at the port */
    OCI_FAIL_NO_ANSWER = 7,          /* no link or no answer within the time */
    OCI_FAIL_LINK_LOST = 8,          /* the link broke off during the request */
    OCI_FAIL_PORT_MISSING = 9,       /* no serial line for the COM port */
    OCI_FAIL_PORT_BUSY = 10,         /* the serial line is in use by another program */
    OCI_FAIL_PORT_DENIED = 11,       /* the user may not open the serial line */
    OCI_FAIL_MODEM_SILENT = 12,      /* the modem does not answer its commands */
    OCI_FAIL_MODEM_ERROR = 13,       /* the modem answered ERROR */
    OCI_FAIL_MODEM_BUSY = 14,        /* the dial ended with BUSY */
    OCI_FAIL_MODEM_NO_CARRIER = 15,  /* ... with NO CARRIER */
    OCI_FAIL_MODEM_NO_DIALTONE = 16, /* ... with NO DIALTONE */
    OCI_FAIL_MODEM_NO_ANSWER = 17    /* ... with NO ANSWER */
};
typedef int32_t (*TociLastFailure)(void);

/* Beyond the 23, optional like ociHangUpResult: what the opening of the link is doing
 * now, for a caller that shows it while another of its threads waits in
 * ociWaitToConnect (or a request that opens the link again). It never waits: it may
 * be called from any thread at any time. It fills the first `size` bytes of the
 * record (a caller passes the size of the record it knows, so that a newer library
 * never writes past it) and returns the stage. Stages not listed here may come from
 * a newer library: a caller shows none for them. */
enum {
    /* no opening under way; Previous: why the last wait gave up */
    OCI_PROGRESS_NONE = 0,
    /* opening the serial line; Detail: its device */
    OCI_PROGRESS_OPENING_PORT = 1,
    /* looking the host name up; Detail: the name */
    OCI_PROGRESS_RESOLVING = 2,
    /* a TCP connect under way; Detail: the address tried last, "192.0.2.7:3000" */
    OCI_PROGRESS_CONNECTING = 3,
    /* the modem's init string sent, its OK awaited; Detail: the init string */
    OCI_PROGRESS_MODEM_INIT = 4,
    /* a call left up from before being ended (the escape and ATH) */
    OCI_PROGRESS_MODEM_ENDING_CALL = 5,
    /* the dial sent, its CONNECT awaited; Detail: the number */
    OCI_PROGRESS_DIALLING = 6,
    /* the attempt failed, for Previous (a busy number: OCI_FAIL_MODEM_BUSY); the next
       begins in WaitMs */
    OCI_PROGRESS_RETRY_WAIT = 7,
    /* the link is open; Detail: the address, the device or the number */
    OCI_PROGRESS_LINK_UP = 8
};
#pragma pack(push, 1)
typedef struct TOciProgress {
    int32_t Stage;    /* OCI_PROGRESS_* */
    int32_t Attempt;  /* the attempt of the stage, 1 for the first since the link was last
                         open; in RETRY_WAIT the attempt to come; 0 before any */
    int32_t Previous; /* why the attempt before failed (OCI_FAIL_*), e.g. OCI_FAIL_MODEM_BUSY;
                         OCI_FAIL_NONE in the first */
    uint32_t WaitMs;  /* in RETRY_WAIT: milliseconds until the next attempt begins */
    char Detail[100]; /* what the stage works on, see the stages; empty when nothing */
} TOciProgress;
#pragma pack(pop)
typedef int32_t (*TociProgress)(TOciProgress* progress, uint32_t size);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TConnParams) == 523, "TConnParams is 523 bytes");
static_assert(offsetof(TConnParams, Baud) == 4);
static_assert(offsetof(TConnParams, DataBits) == 8);
static_assert(offsetof(TConnParams, LineOption) == 12);
static_assert(offsetof(TConnParams, UseModem) == 16);
static_assert(offsetof(TConnParams, Reserved) == 17);
static_assert(offsetof(TConnParams, PhoneNumber) == 18);
static_assert(offsetof(TConnParams, DialOption) == 117);
static_assert(offsetof(TConnParams, ModemInit) == 118);
static_assert(offsetof(TConnParams, HostAddress) == 218);
static_assert(offsetof(TConnParams, ExtraText1) == 318);
static_assert(offsetof(TConnParams, Port) == 418);
static_assert(offsetof(TConnParams, ExtraText2) == 422);
static_assert(offsetof(TConnParams, Kind) == 522);

static_assert(sizeof(TOciProgress) == 116, "TOciProgress is 116 bytes");
static_assert(offsetof(TOciProgress, Detail) == 16);

static_assert(sizeof(TZelkBasicMsg) == 242, "TZelkBasicMsg is 242 bytes");
static_assert(offsetof(TZelkBasicMsg, Data) == 1);
static_assert(offsetof(TZelkBasicMsg, ControlA) == 232);
static_assert(offsetof(TZelkBasicMsg, ControlB) == 236);
static_assert(offsetof(TZelkBasicMsg, Length) == 237);
static_assert(offsetof(TZelkBasicMsg, LinkWord) == 238);
#endif

#endif /* ORVEXLINK_H */
