#pragma once

#include <pthread.h>
#include <sched.h>

/** Runs a scope at the normal scheduling policy. FFmpeg's threads (the codec's, the scaler's) take the
    policy of the thread that creates them; made on a time-critical worker they would all run at
    real-time priority and could starve the rest of the machine while a 4K file decodes. */
class NormalPriorityScope
{
  public:
    NormalPriorityScope()
    {
        changed = pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER;
        if (changed)
        {
            sched_param normal{};
            changed = pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal) == 0;
        }
    }
    ~NormalPriorityScope()
    {
        if (changed)
            pthread_setschedparam(pthread_self(), policy, &param);
    }

  private:
    int policy = SCHED_OTHER;
    sched_param param{};
    bool changed = false;
};
