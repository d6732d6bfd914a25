#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Result.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/HostEngineSlot.h"

namespace wendril {

// Transcribes `samples` (16 kHz mono) with the slot's recogniser, one window at a time where the
// model reads only so much (`maxWindowSeconds`, 0: all at once), and hands `done` the text of
// each window in order, or the first failure. On the client's thread.
void transcribeInWindows(const std::shared_ptr<HostEngineSlot>& slot, const std::vector<float>& samples,
                         double maxWindowSeconds, const TranscribeOptions& options,
                         std::function<void(Result<QStringList>)> done);

}  // namespace wendril
