// The developer's debug trace: plain text lines, on standard error unless a program
// hands the trace elsewhere (vornel-cli silences it without --raw).
#pragma once

namespace vornel {

// Receives every trace text as given (lines end in "\n"). It is called from any thread,
// one call at a time, and must not write to the trace itself.
using TraceHandler = void (*)(const char* text, void* context);

// Writes the text to standard error; the handler in force at start.
void TraceToStderr(const char* text, void* context);

// Replaces the handler; a null handler silences the trace. Safe from any thread.
void SetTraceHandler(TraceHandler handler, void* context = nullptr);

// Hands text, as given, to the handler. Safe from any thread.
void DebugTrace(const char* text);

// One line naming a failed call and the error it left: "<prefix><call>: <reason>\n".
void DebugTraceError(const char* prefix, const char* call, int error);

}  // namespace vornel
