#pragma once

#include <QString>

namespace wendril {

// The dictation status; it gates the road (a recording starts only from `ready`).
enum class AppStatus { ready, loading, recording, transcribing, cleaningUp, error };

// "Ready", "Loading model...", "Recording...", "Transcribing...", "Cleaning up...", "Error".
QString rawValue(AppStatus status);

}  // namespace wendril
