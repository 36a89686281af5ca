#pragma once
// The log every message of the app-usage listener goes through.

#include "common/log/Log.h"

extern "C" __attribute__((visibility("default"))) const common::Log gKMEventListenerLogObject;
