#pragma once

#include <QString>

#include "assistant/FennowChatBackendError.h"

namespace wendril {

// Why the chat service gave no answer, worded for the person reading the conversation: no
// names of the app's inner parts, a server's reply cut to one short line.
QString chatErrorText(const FennowChatBackendError& error);

}  // namespace wendril
