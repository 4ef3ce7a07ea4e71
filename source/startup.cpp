// Start of both libraries, discovery of the controllers, controller selection and exit codes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "buildnum.h"
#include "cli.h"
#include "externs.h"
#include "ppavl_debug.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm.h"

// The platform's list owns the descriptors in devDesc; it lives as long as the process.
DeviceDescriptorList gControllerList = nullptr;

namespace {

// Neither library examines it.
constexpr const char* kLibraryChecksum = "0x6D2A";

// AtoD accumulates in 16 bits, so "65537" would read as 1 and "-65535" as 1: a number the user typed
// must name exactly the controller or count that it says.
bool IsUnwrappedNumber(const char* text) {
    if (text == nullptr || std::strchr(text, '-') != nullptr) {
        return false;
    }
    const bool hex = text[0] == '0' && text[1] == 'x';
    const unsigned base = hex ? 16 : 10;
    unsigned long value = 0;
    for (const char* p = hex ? text + 2 : text; *p != '\0'; ++p) {
        const VK_BYTE digit = HexVal(*p);
        if (digit == HEX_VAL_ERR || digit >= base) {
            return false;
        }
        value = value * base + digit;
        if (value > 0xFFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

VK_BYTE QV_Init(void) {
    InitializeTelmar(kLibraryChecksum);
    InitializePavlin(kLibraryChecksum);
    return QV_Initializehandle() != 0 ? 1 : 0;
}

VK_BYTE QV_Initializehandle(void) {
    gControllerList = PN_CreateControllerDescriptorList();
    DeviceDescriptorListIterator iterator = PN_CreateDeviceListIterator(gControllerList);
    VK_UINT32 taken = 0;
    while (!PN_IsDeviceListIteratorEnd(iterator) && taken < NUM_OF_CONTROLLERS) {
        devDesc[taken] = PN_GetDeviceListItemAt(iterator);
        PN_MoveDeviceListIteratorNext(iterator);
        ++taken;
    }
    PN_DestroyDeviceListIterator(iterator);

    for (VK_UINT32 i = 0; i < taken; ++i) {
        PCDA cda = VK_malloc(VK_GetCDASize());
        const VK_WORD status = cda != nullptr ? VK_InitializeCDA(cda, devDesc[i])
                                              : static_cast<VK_WORD>(kInitializeFailedInvalidArgument);
        if (status != kInitializeSucceeded) {
            if (cda != nullptr) {
                // Release the descriptor copy and the locks the data area may hold before the area goes.
                if ((status & kInitializeFailedInvalidArgument) == 0) {
                    VK_UnInitializeCDA(cda);
                }
                VK_free(cda);
            }
            QV_ReportOut(
                "Initializing Controller Data Area (#%d) failed, Status = 0x%x Or Firmware not Ready\n",
                static_cast<int>(i), static_cast<unsigned>(status));
            QV_ReportOut("Note: This failure can occur if user is not logged in as super user (root).\n");
            return 1;
        }
        CDAs[i] = cda;
    }
    gNumOfControllersFound = taken;
    return 0;
}

VK_BYTE QV_Exit(void) {
    UnInitializePavlin();
    UnInitializeTelmar();
    return 0;
}

VK_BYTE IsCtlrNumValid(const char* text) {
    VK_UINT16 number = 0;
    if (!AtoD(text, &number) || !IsUnwrappedNumber(text) || number == 0 || number > gNumOfControllersFound) {
        return 0;
    }
    pCDA = CDAs[number - 1];
    return 1;
}

VK_BYTE IsIterationNumValid(const char* text) {
    VK_UINT16 count = 0;
    return (AtoD(text, &count) && IsUnwrappedNumber(text) && count >= 1 && count <= MAX_ITERATION) ? 1 : 0;
}

int CheckCliErrorCode(VK_UINT32 code) {
    switch (code & 0xFF) {
        case QV_CMD_SUCCESS:
            return QV_SUCCESS;
        case QV_CMD_ARGS_INVALID_SYNTAX:
            ShowExtendedHelp("** Invalid syntax **", QV_GetCommandLine().Word(1));
            return QV_INVALID_PARAMETER;
        case QV_CMD_ARGS_NO_CTLR:
            QV_Report("ERROR!!! No Controllers were detected \n",
                      "ERROR!!! No Controllers were detected \r\n");
            return QV_NOT_FOUND;
        case QV_CMD_ARGS_INVALID_CTLR_NUM:
            QV_ReportOut("Invalid ControllerNumber. Please enter a valid ControllerNumber \n");
            QV_ReportOut("Total controllers found = %d \n", static_cast<int>(gNumOfControllersFound));
            QV_Log("Invalid ControllerNumber. Please enter a valid ControllerNumber \r\n");
            QV_Log("Total controllers found = %d \r\n", static_cast<int>(gNumOfControllersFound));
            return QV_INVALID_PARAMETER;
        case QV_CMD_ARGS_INVALID_ITERATION_NUM:
            QV_ReportOut("Invalid iteration number. Please enter a valid iteration number \n");
            QV_ReportOut("Valid Range : [1 - %d] \n", MAX_ITERATION);
            QV_Log("Invalid iteration number. Please enter a valid iteration number \r\n");
            QV_Log("Valid Range : [1 - %d] \r\n", MAX_ITERATION);
            return QV_INVALID_PARAMETER;
        default:
            // The handler printed its own message.
            return QV_NOT_FOUND;
    }
}

namespace {

// The first interruption held by a section, 0 while none was.
int gHeldSignal = 0;
bool gHolding = false;
sigset_t gMaskBeforeHold;

sigset_t Interruptions() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The whole run of one command, from the banner to the exit code.
int RunCommand(int argc, char* argv[]) {
    QV_ReportOut("Quorvel Version %d.%d.%d \n", VERSION_MAJOR, VERSION_MINOR, BUILD_NUMBER);
    gArgc = argc;
    gArgv = argv;
    // Works before the platform library has started.
    PN_SetDebugLogLevel(2);

    lfp = QV_OpenForAppend("diagslog.txt");
    if (lfp == nullptr) {
        QV_ReportOut("Failed to open file : diagslog.txt \n");
    } else {
        // Each line reaches the file when it is written, so a run that is interrupted or killed
        // leaves what it did behind, the header before the first controller request.
        std::setvbuf(lfp, nullptr, _IOLBF, BUFSIZ);
    }
    QV_PrintCLIArgs(argc, argv);

    if (argc < 2) {
        QV_ReportOut("No command specified. Execute quorvel help for available commands \n");
        return QV_INVALID_PARAMETER;
    }
    if (!IsCommandValid()) {
        QV_ReportOut("Command not Supported. Execute quorvel help for available commands \n");
        return QV_UNSUPPORTED;
    }
    if (std::strcmp(argv[1], "help") != 0) {
        if (QV_Init() != 0) {
            return QV_NOT_FOUND;
        }
        if (IsCmdRequiresCfgFile(argv[1])) {
            if (CfgFileReadWizard() == CFG_FILE_ERROR) {
                return QV_INVALID_PARAMETER;
            }
            ExpectedValuesTableInit();
        }
    }

    const int exit_code = CheckCliErrorCode(QV_CliParser());
    if (lfp != nullptr) {
        std::fclose(lfp);
        lfp = nullptr;
    }
    return exit_code;
}

} // namespace

void QV_HoldInterruptions(void) {
    const sigset_t set = Interruptions();
    gHolding = ::sigprocmask(SIG_BLOCK, &set, &gMaskBeforeHold) == 0;
}

void QV_ReleaseInterruptions(void) {
    if (!gHolding) {
        return;
    }
    gHolding = false;
    // Held ones are taken off before the mask goes back, so none acts on its own now: the run reports
    // what the section did and then ends (a signal the caller had blocked stays as it was).
    sigset_t taken = Interruptions();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&gMaskBeforeHold, sig)) {
            sigdelset(&taken, sig);
        }
    }
    const timespec now{};
    for (int sig = ::sigtimedwait(&taken, nullptr, &now); sig > 0;
         sig = ::sigtimedwait(&taken, nullptr, &now)) {
        if (gHeldSignal == 0) {
            gHeldSignal = sig;
        }
    }
    ::sigprocmask(SIG_SETMASK, &gMaskBeforeHold, nullptr);
}

VK_BYTE QV_OpenStandardStreams(void) {
    // A descriptor left closed would be the number the next open takes, and a controller node or the
    // log could then receive what is printed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
            if (opened != fd) {
                if (opened >= 0) {
                    ::close(opened);
                }
                return 0;
            }
        }
    }
    return 1;
}

int QV_CloseStandardOutput(int exit_code) {
    // Output lost to a closed descriptor or a full device would otherwise end with exit code 0.
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int err = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed) {
        return exit_code;
    }
    std::fprintf(stderr, "quorvel: writing standard output failed: %s\n",
                 std::strerror(flushed ? errno : err));
    return exit_code != QV_SUCCESS ? exit_code : QV_OUTPUT_FAILED;
}

// The tool's main is only the call of this and the standard streams' opening and close, so a
// benchmark runs all of a command (log file, header and banner included) in its own process.
int QV_Main(int argc, char* argv[]) {
    const int exit_code = RunCommand(argc, argv);
    if (gHeldSignal != 0) {
        // Ended as the held signal asked, after the command reported.
        const int sig = gHeldSignal;
        gHeldSignal = 0;
        return 128 + sig;
    }
    return exit_code;
}
