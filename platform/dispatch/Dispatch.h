#pragma once
// The whole dispatch library in one include, for deliverables' sources (not for headers).

#include "platform/dispatch/BindToQueue.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WeakRef.h"
