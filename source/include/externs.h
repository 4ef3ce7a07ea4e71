// Process-wide state of the tool and the helpers its units share.
#ifndef EXTERNS_H
#define EXTERNS_H

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "globals.h"
#include "ppavl_types.h"
#include "ptelm_cda.h"

extern int gArgc;
extern char** gArgv;

extern FILE* lfp; // diagslog.txt, or none when it could not be opened
extern FILE* cfp; // the expected-values file while it is read
extern FILE* Wfp; // output file of --read-mfgdata=

extern DeviceDescriptorList gControllerList; // discovery's list; it owns what devDesc points to
extern DeviceDescriptor devDesc[NUM_OF_CONTROLLERS];
extern PCDA CDAs[NUM_OF_CONTROLLERS]; // controller data areas in discovery order
extern VK_UINT32 gNumOfControllersFound;
extern PCDA pCDA; // data area of the controller the command names

extern CFGFILE_COMMAND_TABLE cfgFileCommandT[];
extern CONFIGFILE_EXPECTED_VALUE_TABLE configFileExpectedValueT[];
extern VERIFYTEST_EXPECTED_VALUE_TABLE verifyTestExpectedValue;

extern time_t rawtime;
extern struct tm timeinfo;

extern VK_BYTE buffer[32]; // data of the CPLD command

// Start-up, controller selection and exit codes (startup.cpp).
int QV_Main(int argc, char* argv[]);
VK_BYTE QV_Init(void);
VK_BYTE QV_Initializehandle(void);
VK_BYTE QV_Exit(void);
VK_BYTE IsCtlrNumValid(const char* text);
VK_BYTE IsIterationNumValid(const char* text);
int CheckCliErrorCode(VK_UINT32 code);
// A section that must not be cut short (background activity paused until it is resumed, a saved
// record not yet written back): SIGINT, SIGTERM and SIGHUP arriving inside it are held until it
// ends, and the run then ends with 128 + the first such signal once the command has reported.
// Sections do not nest.
void QV_HoldInterruptions(void);
void QV_ReleaseInterruptions(void);
// The exit code of a failed write or close of standard output, or of standard descriptors that
// cannot be opened.
#define QV_OUTPUT_FAILED 1
// Opens /dev/null onto each of the standard descriptors that is closed; 0 when that fails.
VK_BYTE QV_OpenStandardStreams(void);
// Flushes and closes standard output at the end of the run: a failure turns an exit code of 0 into
// QV_OUTPUT_FAILED and is reported on standard error.
int QV_CloseStandardOutput(int exit_code);

// Log file and text helpers (utils.cpp).
// The report sink. A reported line goes to standard output and its copy to the log together, each
// from its own format over the same arguments (the log copy ends in CR LF and is often worded
// differently). The forms for one side only are explicit: QV_ReportOut for a line that is printed
// and never logged, QV_Log for one that is logged and never printed.
void QV_Report(const char* out_format, const char* log_format, ...)
    __attribute__((format(printf, 1, 3), format(printf, 2, 3)));
void QV_ReportOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends to the log; nothing when there is none.
void QV_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QV_BannerLinePrint(void);
void QV_PrintCLIArgs(int argc, char* argv[]);
char* GetCurrentTime(void);
VK_BYTE HexVal(char c);
VK_BYTE AtoH(const char* text, VK_UINT16* out);
VK_BYTE AtoD(const char* text, VK_UINT16* out);
VK_BYTE IsValidValue(const char* text);
void QV_AsciiTrimSpace(char* text, size_t size);
VK_BYTE ValidateAsciiString(const char* text, size_t length, VK_BOOL allow_empty);
// The tool runs as root in whatever directory the operator is in, and that directory may be writable
// by others. Both openers refuse anything but a regular file, never block in the open itself and
// give descriptors that a child process does not inherit; a refused file is none, with errno set.
// A file the tool appends to (created with 0666 less the umask when missing) is never reached through
// a final symbolic link and never one with a second hard link, so root cannot be led to write
// somewhere else; a file it reads may be named through a link.
FILE* QV_OpenForAppend(const char* path);
// The same for a path of several components that someone else may control: it is walked one
// component at a time, and only symbolic links that root owns are followed on the way (the system's
// own, as /var/run to /run); the last component is never a link. `undo` receives what
// QV_FinishAppend needs to leave the file as it was before the run.
struct QV_APPEND_UNDO {
    int dir_fd = -1;        // the directory the file was opened in
    char name[256] = {};    // its name there
    bool created = false;   // the open created it
    long long original = 0; // its size before the run
};
FILE* QV_OpenPathForAppend(const char* path, QV_APPEND_UNDO* undo);
// Closes a file opened by QV_OpenPathForAppend. When `complete` is false, or the data do not reach
// the disk, the file is put back as it was (truncated back, or removed when the run created it).
// True when what was written stays.
bool QV_FinishAppend(FILE* file, QV_APPEND_UNDO* undo, bool complete);
FILE* QV_OpenForReading(const char* path);
// The whole file in a new block (free it with _VK_free), or none for a missing, unreadable or empty file.
VK_BYTE* QV_GetCompleteFileData(const char* path, VK_UINT64* size);
// The same for a file of at most `limit` bytes: a larger one is not read (none, with its size in *size).
VK_BYTE* QV_GetFileDataWithin(const char* path, VK_UINT64 limit, VK_UINT64* size);

// Expected-values file (cfg.cpp).
VK_BYTE IsCmdRequiresCfgFile(const char* command);
VK_BYTE CfgFileReadWizard(void);
VK_BYTE ParseArgs(char* line, size_t line_size, char* field, size_t field_size, char* value,
                  size_t value_size);
char* CfgSearchField(const char* field);
void ExpectedValuesTableInit(void);
VK_BYTE IsExpectedSourceCfgFile(const char* field);
VK_BYTE CfgTableDump(void);

#endif
