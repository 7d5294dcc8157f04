// The text of every message ID, from the module's one list
// (res/messages.inc), for the suites that check what TSFLerror_string or
// LoadString yields.
#ifndef TSFL_TESTHOST_MESSAGES_H
#define TSFL_TESTHOST_MESSAGES_H

#include <cstdint>

#include "../../include/tsfl.h"

namespace testhost {

struct Message {
    uint32_t id;
    const char *text;
};

constexpr Message kMessages[] = {
#define TSFL_MESSAGE(id, text) {id, text},
#include "../../res/messages.inc"
#undef TSFL_MESSAGE
};

// The text of `id`; empty for an ID without one.
constexpr const char *message_text(uint32_t id) {
    for (const Message &message : kMessages) {
        if (message.id == id) return message.text;
    }
    return "";
}

}  // namespace testhost

#endif  // TSFL_TESTHOST_MESSAGES_H
