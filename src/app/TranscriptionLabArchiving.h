#pragma once

#include "lab/TranscriptionLabArchiving.h"
