// The resources a job of pcxconv's can run out of and outlive: memory and
// threads. What the exception being handled means, for a job's message.
#ifndef PCXCONV_RESOURCE_FAILURE_H
#define PCXCONV_RESOURCE_FAILURE_H

#include <string>

// Inside a catch block: the message for the exception being handled when it
// is one a job outlives, memory (std::bad_alloc) or a thread (std::thread's
// std::system_error) that could not be had; any other is thrown on. The
// writers fail their steps with it, and pcxconv its jobs.
std::string resource_failure_text();

#endif
