#pragma once
#include "dispatch/clock.h"
#include "dispatch/delayed.h"
#include "dispatch/executor.h"
#include "dispatch/group.h"
#include "dispatch/main_queue.h"
#include "dispatch/queues.h"
