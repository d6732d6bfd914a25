#pragma once

#include <QString>

namespace wendril {

// A transcript as text only: what a model gives may hold terminal escape sequences, control
// characters (a CR ends a terminal's line and runs the rest), or bidirectional overrides that make
// what is shown differ from what is sent. Those are dropped, whole sequences at once; tabs and
// line breaks stay. Any road a transcript takes goes through here before it is pasted, kept or sent.
QString plainTranscriptText(const QString& text);

}  // namespace wendril
