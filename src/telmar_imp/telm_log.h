// The library's log lines and soft assertions, each a macro that pastes its format literal behind the
// fixed prefix, so every line keeps its exact text and the compiler still checks its arguments.
//
// A message begins with the source file's path and the line; a soft assertion begins with the name of
// the function that failed its precondition and the line, goes on with the word Assertion, the failed
// expression in single quotes and an explanation, and is logged at level 1.
#pragma once

#include "ppavl_debug.h"

// "<source path>:<line>: <text>".
#define TELM_LOG(level, format, ...)                                                                         \
    PN_DebugLog((level), 0, "%s:%d: " format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "<function>:<line>: <text>", for the messages that name their function rather than their file.
#define TELM_FUNC_LOG(level, format, ...)                                                                    \
    PN_DebugLog((level), 0, "%s:%d: " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// A line whose place was handed in by a caller: a helper that logs for the function it serves.
#define TELM_LOG_AT(level, where, line, format, ...)                                                         \
    PN_DebugLog((level), 0, "%s:%d: " format, (where), (line)__VA_OPT__(, ) __VA_ARGS__)

// "<function>:<line>: Assertion '<expression>' failed: <explanation>". The expression is a string
// literal pasted into the format, so a '%' in it is written "%%".
#define TELM_SOFT_ASSERT(expression, format, ...)                                                            \
    PN_DebugLog(1, 0, "%s:%d: Assertion '" expression "' failed: " format, __func__,                         \
                __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The same for a helper that asserts on behalf of the function it serves, named with the line it was
// called from.
#define TELM_SOFT_ASSERT_AT(function, line, expression, format, ...)                                         \
    PN_DebugLog(1, 0, "%s:%d: Assertion '" expression "' failed: " format, (function),                       \
                (line)__VA_OPT__(, ) __VA_ARGS__)
